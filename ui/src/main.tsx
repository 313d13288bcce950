import { render } from 'preact';
import { Api, discoverApiBase } from './lib/api';
import { browserLanguage, setupTexts } from './i18n';
import { Store } from './store';
import { App } from './components/App';
import './styles.css';

async function main(): Promise<void> {
  const root = document.getElementById('app')!;
  try {
    const base = await discoverApiBase();
    let store: Store | undefined;
    const api = new Api({
      base,
      token: () => store?.token.peek() ?? null,
      language: () => document.documentElement.lang || 'en',
      onUnauthorized: () => store?.expired(),
    });
    store = new Store(api);
    await setupTexts(api, browserLanguage());
    render(<App store={store} />, root);
    // A closed tab logs its token out (after a grace in which a reload takes it up again).
    window.addEventListener('pagehide', () => api.sayClosing());
    if (store.token.value) await store.start();
  } catch (e) {
    root.textContent = `The Velmora service cannot be reached: ${e instanceof Error ? e.message : String(e)}`;
  }
}

void main();
