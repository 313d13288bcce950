// Texts of the page: the service's translation namespaces "translation" (the page's own
// words) and "tool100" (labels of fields, groups and choices), in German or English.

import i18next, { type i18n } from 'i18next';
import { signal } from '@preact/signals';
import type { Api } from './lib/api';

export const LANGUAGES = ['en', 'de'] as const;
export type Language = (typeof LANGUAGES)[number];
const NAMESPACES = ['translation', 'tool100'];

// German for a browser that prefers German, else English.
export function browserLanguage(preferred: readonly string[] = navigator.languages ?? [navigator.language]): Language {
  for (const tag of preferred) {
    const base = tag.toLowerCase().split('-')[0];
    if ((LANGUAGES as readonly string[]).includes(base)) return base as Language;
  }
  return 'en';
}

// Changes with the language, so that components that read it render again.
export const language = signal<Language>('en');

let instance: i18n;

async function loadLanguage(api: Api, lng: Language): Promise<void> {
  await Promise.all(
    NAMESPACES.filter((ns) => !instance.hasResourceBundle(lng, ns)).map(async (ns) => {
      instance.addResourceBundle(lng, ns, await api.translation(ns, lng), true, true);
    }),
  );
}

export async function setupTexts(api: Api, lng: Language): Promise<void> {
  instance = i18next.createInstance();
  await instance.init({
    lng,
    fallbackLng: false,
    ns: NAMESPACES,
    defaultNS: 'translation',
    resources: {},
    interpolation: { escapeValue: false },
    returnNull: false,
  });
  await loadLanguage(api, lng);
  language.value = lng;
  document.documentElement.lang = lng;
}

export async function switchLanguage(api: Api, lng: Language): Promise<void> {
  await loadLanguage(api, lng);
  await instance.changeLanguage(lng);
  language.value = lng;
  document.documentElement.lang = lng;
}

// A text of the page; reading `language` ties the caller to language changes.
export function t(key: string, options?: Record<string, unknown>): string {
  void language.value;
  return instance.t(key, options) as string;
}

// A key's text, or `fallback` when the namespace has none.
export function text(key: string, fallback: string): string {
  void language.value;
  return instance.t(key, { defaultValue: fallback }) as string;
}
