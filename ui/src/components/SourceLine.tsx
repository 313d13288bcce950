import { sourceText } from '../lib/source';
import { t } from '../i18n';
import type { Store } from '../store';

// Where the form's values came from and how many the user changed since, with the button that
// restores the source's values.
export function SourceLine({ store }: { store: Store }) {
  const source = store.source.value;
  if (!source || store.fields.value.length === 0) return null;
  const { key, params } = sourceText(source);
  const count = store.edited.value.length;
  return (
    <section class="source-line" aria-label={t('source')}>
      <span class="source-label">{t('source')}:</span>
      <span class="source-text">{t(key, params)}</span>
      {count > 0 && (
        <>
          <span class="source-changes">{t('changes_count', { count })}</span>
          <button type="button" class="link" onClick={() => store.revertAll()}>
            {t('revert_all')}
          </button>
        </>
      )}
    </section>
  );
}
