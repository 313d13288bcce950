import { useState } from 'preact/hooks';
import { ApiError } from '../lib/api';
import { t } from '../i18n';
import type { Store } from '../store';
import { LanguageSwitch } from './LanguageSwitch';

export function LoginView({ store }: { store: Store }) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState(false);

  const submit = async (e: Event) => {
    e.preventDefault();
    setPending(true);
    setError(null);
    try {
      await store.login(username, password);
    } catch (err) {
      if (err instanceof ApiError && err.status === 401) setError(t('login_failed'));
      // The one refusal of valid credentials: five sessions of the account are live.
      else if (err instanceof ApiError && err.status === 403) setError(t('login_limit'));
      else if (err instanceof ApiError && err.kind === 'network') setError(t('network_error'));
      else setError(err instanceof Error ? err.message : String(err));
    } finally {
      setPending(false);
    }
  };

  return (
    <main class="login">
      <form class="login-card" onSubmit={submit} aria-busy={pending}>
        <div class="login-head">
          <h1>{t('app_title')}</h1>
          <LanguageSwitch store={store} />
        </div>
        {store.sessionExpired.value && (
          <p class="notice info" role="status">
            {t('session_expired')}
          </p>
        )}
        <label for="username">{t('username')}</label>
        <input id="username" name="username" autoComplete="username" required value={username}
          onInput={(e) => setUsername(e.currentTarget.value)} autoFocus />
        <label for="password">{t('password')}</label>
        <input id="password" name="password" type="password" autoComplete="current-password" required value={password}
          onInput={(e) => setPassword(e.currentTarget.value)} />
        {error && (
          <p class="notice error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" class="primary" disabled={pending}>
          {pending ? t('busy') : t('login')}
        </button>
      </form>
    </main>
  );
}
