import { t } from '../i18n';
import type { Store } from '../store';

export function HelpButton({ store, identifier, title }: { store: Store; identifier: string; title: string }) {
  return (
    <button type="button" class="help-button" aria-label={t('help_for', { name: title })} title={t('help')}
      onClick={() => void store.openHelp(identifier, title)}>
      ?
    </button>
  );
}
