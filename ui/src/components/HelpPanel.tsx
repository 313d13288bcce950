import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n';
import type { Store } from '../store';

// The help page of a field or group beside the form. The page is the service's HTML; it is
// cleaned of anything active before it is shown.
export function HelpPanel({ store }: { store: Store }) {
  const help = store.help.value!;
  const ref = useRef<HTMLElement>(null);
  const body = useRef<HTMLDivElement>(null);
  // The control that opened the panel gets the focus back when it closes.
  const opener = useRef(document.activeElement as HTMLElement | null);
  useEffect(() => {
    ref.current?.focus();
  }, [help.title]);
  useEffect(() => () => opener.current?.focus(), []);
  useEffect(() => {
    const el = body.current;
    if (!el) return;
    el.innerHTML = '';
    if (!help.html) return;
    const html = help.html;
    let current = true;
    void import('../sanitize').then(({ sanitize }) => {
      if (current) el.innerHTML = sanitize(html);
    });
    return () => {
      current = false;
    };
  }, [help.html]);
  const close = () => (store.help.value = null);
  return (
    <aside class="help-panel" aria-labelledby="help-title" tabIndex={-1} ref={ref}
      onKeyDown={(e) => e.key === 'Escape' && close()}>
      <div class="help-head">
        <h2 id="help-title">
          {t('help')}: {help.title}
        </h2>
        <button type="button" class="link" aria-label={t('close')} onClick={close}>
          ×
        </button>
      </div>
      {help.html === null && !help.error && <p class="muted">{t('busy')}</p>}
      {help.error && <p class="notice error">{help.error}</p>}
      <div class="help-body" ref={body} />
    </aside>
  );
}
