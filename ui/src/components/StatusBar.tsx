import { t } from '../i18n';
import type { Store } from '../store';
import { telegramGroups } from '../lib/form';
import type { Steps } from '../lib/counted';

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
          {busy.steps && <StepsBar steps={busy.steps} />}
          {busy.cancel && (
            <button type="button" class="link" onClick={busy.cancel}>
              {t('cancel')}
            </button>
          )}
        </div>
      )}
      {!busy && store.partial.value && <PartialAlert store={store} />}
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

// Telegrams done out of all; until the service has said how many, a bar without a value (an
// element of its own: a value once set cannot be taken back from a progress element).
function StepsBar({ steps }: { steps: Steps }) {
  const name = t(steps.name);
  if (!steps.bar) return <progress key="unknown" aria-label={name} />;
  const { value, max } = steps.bar;
  return (
    <progress key="known" max={max} value={value} aria-label={name} aria-valuetext={t('progress_steps', { done: value, all: max })}>
      {value} / {max}
    </progress>
  );
}

// A write that stopped half-way: how far it got, what the device took and what not, and the
// way to see what it holds now. The form keeps the user's values.
function PartialAlert({ store }: { store: Store }) {
  const partial = store.partial.value!;
  const all = [...partial.written, ...partial.notWritten];
  const groups = telegramGroups(all, store.fields.value);
  const names = (list: string[]) =>
    list.map((name) => {
      const ids = groups.get(name) ?? [];
      return ids.length ? ids.map((id) => store.groupName(id)).join(', ') : name;
    }).join('; ');
  return (
    <div class="notice error partial" role="alert">
      <div>
        <p>
          <strong>{t('partial_title', { done: partial.written.length, all: all.length })}</strong>
        </p>
        <p>{t('partial_text')}</p>
        <p>{t('partial_written', { names: names(partial.written) || '–' })}</p>
        <p>{t('partial_not_written', { names: names(partial.notWritten) || '–' })}</p>
        <p class="muted">{partial.message}</p>
      </div>
      <button type="button" onClick={() => store.askRead()}>
        {t('read_back')}
      </button>
    </div>
  );
}
