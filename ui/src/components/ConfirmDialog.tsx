import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n';
import type { Store } from '../store';

// Confirmation before a write (with the list of changed fields) or a reset. A native modal
// dialog: focus stays inside, Escape closes it.
export function ConfirmDialog({ store }: { store: Store }) {
  const ref = useRef<HTMLDialogElement>(null);
  const confirm = store.confirm.value!;
  useEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.open) dialog.showModal();
    return () => dialog?.close();
  }, []);
  // Only this dialog's own confirmation is closed: the close event of a dialog that made way
  // for the next one comes late.
  const close = () => {
    if (store.confirm.peek() === confirm) store.confirm.value = null;
  };

  if (confirm.kind === 'discard') {
    const keep = () => {
      if (store.confirm.peek() === confirm) store.keepEditing();
    };
    return (
      <dialog ref={ref} class="dialog" aria-labelledby="confirm-title" aria-describedby="confirm-text" onClose={keep}>
        <h2 id="confirm-title">{t('discard_title', { count: confirm.count })}</h2>
        <p id="confirm-text">{t('discard_text')}</p>
        <div class="dialog-buttons">
          <button type="button" onClick={keep} autoFocus>
            {t('keep_editing')}
          </button>
          <button type="button" class="primary danger" onClick={() => store.discardAndProceed()}>
            {t('discard_changes')}
          </button>
        </div>
      </dialog>
    );
  }

  if (confirm.kind === 'conflict') {
    return (
      <dialog ref={ref} class="dialog wide" aria-labelledby="confirm-title" aria-describedby="confirm-text" onClose={close}>
        <h2 id="confirm-title">{t('conflict_title')}</h2>
        <p id="confirm-text">{t('conflict_text', { device: store.device.value.toUpperCase(), port: store.port.value })}</p>
        <div class="table-scroll">
          <table class="changes">
            <thead>
              <tr>
                <th scope="col">{t('change_field')}</th>
                <th scope="col">{t('conflict_read')}</th>
                <th scope="col">{t('conflict_now')}</th>
              </tr>
            </thead>
            <tbody>
              {confirm.conflicts.map((c) => {
                const i = store.conflictIndex(c);
                const f = i >= 0 ? store.fields.value[i] : undefined;
                const shown = i >= 0 ? store.shown.value[i] : undefined;
                const label = f ? store.label(f, shown?.name) : c.attribute_name;
                const show = (v: typeof c.device_value) => (f ? store.choiceLabel(f, v) : String(v ?? ''));
                return (
                  <tr key={`${c.telegram_identifier}/${c.attribute_name}`}>
                    <th scope="row">
                      {label}
                      {f && <span class="muted"> · {store.groupName(f.group_id)}</span>}
                    </th>
                    <td>
                      {show(c.expected_value)}
                      {shown?.unit && <span class="muted"> {shown.unit}</span>}
                    </td>
                    <td>
                      <strong>{show(c.device_value)}</strong>
                      {shown?.unit && <span class="muted"> {shown.unit}</span>}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
        <div class="dialog-buttons">
          <button type="button" onClick={() => void store.readAfterConflict()} autoFocus>
            {t('read')}
          </button>
          <button type="button" class="primary danger" onClick={() => void store.writeOver(confirm.conflicts)}>
            {t('write_mine')}
          </button>
        </div>
      </dialog>
    );
  }

  if (confirm.kind === 'reset') {
    return (
      <dialog ref={ref} class="dialog" aria-labelledby="confirm-title" aria-describedby="confirm-text" onClose={close}>
        <h2 id="confirm-title">{t('confirm_reset_title')}</h2>
        <p id="confirm-text">{t('confirm_reset_text', { name: confirm.label })}</p>
        <div class="dialog-buttons">
          <button type="button" onClick={close}>
            {t('cancel')}
          </button>
          <button type="button" class="primary danger" onClick={() => void store.reset(confirm.telegram)}>
            {t('reset')}
          </button>
        </div>
      </dialog>
    );
  }

  const fields = store.fields.value;
  const changes = store.writeChanges(confirm);
  const held = confirm.held !== undefined;
  return (
    <dialog ref={ref} class="dialog wide" aria-labelledby="confirm-title" onClose={close}>
      <h2 id="confirm-title">{t('confirm_write_title')}</h2>
      <p>{t('confirm_write_port', { device: store.device.value.toUpperCase(), port: store.port.value })}</p>
      {changes.length === 0 ? (
        <p>{t(held ? 'no_changes_device' : 'no_changes')}</p>
      ) : (
        <div class="table-scroll">
          <table class="changes">
            <thead>
              <tr>
                <th scope="col">{t('change_field')}</th>
                <th scope="col">{t(held ? 'change_device' : 'change_old')}</th>
                <th scope="col">{t('change_new')}</th>
              </tr>
            </thead>
            <tbody>
              {changes.map((c) => {
                const f = fields[c.index];
                const shown = store.shown.value[c.index];
                return (
                  <tr key={c.key}>
                    <th scope="row">
                      {store.label(f, shown.name)}
                      <span class="muted"> · {store.groupName(f.group_id)}</span>
                    </th>
                    <td>{store.choiceLabel(f, c.old)}</td>
                    <td>
                      <strong>{store.choiceLabel(f, c.new)}</strong>
                      {shown.unit && <span class="muted"> {shown.unit}</span>}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      <div class="dialog-buttons">
        <button type="button" onClick={close} autoFocus>
          {t('cancel')}
        </button>
        <button type="button" class="primary" onClick={() => void store.write()}>
          {t('write')}
        </button>
      </div>
    </dialog>
  );
}
