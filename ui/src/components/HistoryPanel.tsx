import { t } from '../i18n';
import '../history.css';
import { pageCount } from '../lib/history';
import type { Store } from '../store';

// The region "Device history": the identified device's events, newest first and paged, with
// the actions on the rows chosen (compare two, restore or download one).
export function HistoryPanel({ store }: { store: Store }) {
  const h = store.history;
  const page = h.page.value;
  const rows = h.rows.value;
  const chosen = h.chosen.value;
  const busy = store.busy.value !== null;
  return (
    <section class="history" aria-labelledby="history-title">
      <div class="history-head">
        <h2 id="history-title">{t('history_title')}</h2>
        {h.uniqueId.value && <span class="muted">{t('history_device', { id: h.uniqueId.value })}</span>}
        <button type="button" class="link" onClick={() => h.close()}>
          {t('close')}
        </button>
      </div>
      {page?.stationOnly && (
        <p class="history-local" role="status">
          {t('history_station_only')}
        </p>
      )}
      {h.error.value && <p class="notice error" role="alert">{h.error.value}</p>}
      {h.uniqueId.value === null && !h.loading.value && <p>{t('history_no_device')}</p>}
      {h.empty.value && <p>{t('history_empty')}</p>}
      {h.loading.value && !page && <p aria-live="polite">{t('busy')}</p>}
      {page && (
        <>
          <div class="history-actions">
            <button type="button" disabled={chosen.length !== 2} onClick={() => void h.compare()}>
              {t('history_compare')}
            </button>
            {store.mayChange.value && (
              <button type="button" disabled={chosen.length !== 1 || busy} onClick={() => h.restore()}>
                {t('history_restore')}
              </button>
            )}
            <button type="button" disabled={chosen.length !== 1} onClick={() => void h.download()}>
              {t('history_download')}
            </button>
            <span class="muted">{t('history_choose_hint')}</span>
          </div>
          <div class="table-scroll">
            <table class="history-table">
              <thead>
                <tr>
                  <th scope="col"><span class="visually-hidden">{t('history_choose')}</span></th>
                  <th scope="col">{t('history_time')}</th>
                  <th scope="col">{t('history_user')}</th>
                  <th scope="col">{t('history_station')}</th>
                  <th scope="col">{t('history_action')}</th>
                  <th scope="col">{t('history_tag')}</th>
                  <th scope="col">{t('history_changes')}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => (
                  <tr key={r.id} aria-selected={chosen.includes(r.id)}>
                    <td>
                      <input type="checkbox" checked={chosen.includes(r.id)}
                        aria-label={t('history_choose_row', { time: r.time, action: r.actionKey ? t(r.actionKey) : r.action })}
                        onChange={(e) => h.choose(r.id, e.currentTarget.checked)} />
                    </td>
                    <td class="nowrap">{r.time}</td>
                    <td>{r.user}</td>
                    <td>{r.station}</td>
                    <td>{r.actionKey ? t(r.actionKey) : r.action}</td>
                    <td>{r.tag}</td>
                    <td>
                      {r.written && r.notWritten && (
                        <p class="partial-line">
                          {t('history_written', { list: r.written.join(', ') || '–' })}; {t('history_not_written', { list: r.notWritten.join(', ') || '–' })}
                        </p>
                      )}
                      {r.changes.length === 0 ? (
                        <span class="muted">–</span>
                      ) : (
                        <ul class="change-list">
                          {r.changes.map((c) => (
                            <li key={c.key}>
                              {c.label}: {c.before || t('empty')} → {c.after || t('empty')}
                            </li>
                          ))}
                        </ul>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <nav class="pager" aria-label={t('history_pages')}>
            <button type="button" disabled={page.page <= 1 || h.loading.value} onClick={() => void h.show(page.page - 1)}>
              {t('history_newer')}
            </button>
            <span>{t('history_page', { page: page.page, pages: pageCount(page), count: page.count })}</span>
            <button type="button" disabled={page.page >= pageCount(page) || h.loading.value} onClick={() => void h.show(page.page + 1)}>
              {t('history_older')}
            </button>
          </nav>
        </>
      )}
      {h.compared.value && <Comparison store={store} />}
    </section>
  );
}

function Comparison({ store }: { store: Store }) {
  const c = store.history.compared.value!;
  const head = (e: typeof c.first) => {
    const key = store.history.rows.value.find((r) => r.id === e.event_id)?.actionKey;
    return `${store.history.rows.value.find((r) => r.id === e.event_id)?.time ?? e.time} (${key ? t(key) : e.action})`;
  };
  return (
    <section class="comparison" aria-labelledby="compare-title">
      <h3 id="compare-title">{t('compare_title')}</h3>
      {c.groups.length === 0 ? (
        <p>{t('compare_same')}</p>
      ) : (
        <table class="changes compare-table">
          <thead>
            <tr>
              <th scope="col">{t('change_field')}</th>
              <th scope="col">{head(c.first)}</th>
              <th scope="col">{head(c.second)}</th>
            </tr>
          </thead>
          {c.groups.map((g) => (
            <tbody key={g.id}>
              <tr class="group-row">
                <th scope="rowgroup" colSpan={3}>{g.name}</th>
              </tr>
              {g.rows.map((r) => (
                <tr key={r.key}>
                  <th scope="row">{r.label}</th>
                  <td>{r.first || t('empty')}{r.unit && r.first ? <span class="muted"> {r.unit}</span> : null}</td>
                  <td><strong>{r.second || t('empty')}</strong>{r.unit && r.second ? <span class="muted"> {r.unit}</span> : null}</td>
                </tr>
              ))}
            </tbody>
          ))}
        </table>
      )}
    </section>
  );
}
