import { language, LANGUAGES, switchLanguage, t, type Language } from '../i18n';
import type { Store } from '../store';

const NAMES: Record<Language, string> = { en: 'English', de: 'Deutsch' };

export function LanguageSwitch({ store }: { store: Store }) {
  return (
    <div class="language">
      <label for="choose-language">{t('language')}</label>
      <select id="choose-language" value={language.value} onChange={(e) => void switchLanguage(store.api, e.currentTarget.value as Language)}>
        {LANGUAGES.map((l) => (
          <option value={l} key={l}>
            {NAMES[l]}
          </option>
        ))}
      </select>
    </div>
  );
}
