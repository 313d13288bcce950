import { t } from '../i18n';
import type { Store } from '../store';

// The running request (with its cancel button and an upload's progress) and the last result.
export function StatusBar({ store }: { store: Store }) {
  const busy = store.busy.value;
  const notice = store.notice.value;
  return (
    <div class="status">
      {busy && (
        <div class="running" role="status" aria-live="polite">
          <span class="spinner" aria-hidden="true" />
          <span>{busy.label}</span>
          {busy.progress !== undefined && (
            <progress max={1} value={busy.progress} aria-label={t('upload_progress')}>
              {Math.round(busy.progress * 100)} %
            </progress>
          )}
          {busy.cancel && (
            <button type="button" class="link" onClick={busy.cancel}>
              {t('cancel')}
            </button>
          )}
        </div>
      )}
      {!busy && notice && (
        <div class={`notice ${notice.kind}`} role={notice.kind === 'error' ? 'alert' : 'status'}>
          <span>{notice.key ? t(notice.key, notice.params) : notice.text}</span>
          <button type="button" class="link" aria-label={t('close')} onClick={() => (store.notice.value = null)}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
