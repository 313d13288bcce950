import { useEffect } from 'preact/hooks';
import { t } from '../i18n';
import '../history.css';
import type { Store } from '../store';

// The configuration report, made for paper: on screen above the page with its two buttons,
// in print alone (the print style sheet hides the rest of the page).
export function ReportView({ store }: { store: Store }) {
  const r = store.history.report.value!;
  // Escape closes it, as it closes a dialog.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') store.history.closeReport();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [store]);
  const facts: [string, string][] = [
    [t('report_model'), r.model], [t('report_tag'), r.tag], [t('report_unique_id'), r.uniqueId], [t('port'), r.port],
    [t('report_date'), r.date], [t('report_account'), r.account],
  ];
  return (
    <div class="report-layer">
      <article class="report" aria-labelledby="report-title">
        <div class="report-buttons no-print">
          <button type="button" class="primary" autoFocus onClick={() => window.print()}>
            {t('report_print')}
          </button>
          <button type="button" onClick={() => store.history.closeReport()}>
            {t('close')}
          </button>
        </div>
        <h1 id="report-title">{t('report_title')}</h1>
        <dl class="report-facts">
          {facts.map(([k, v]) => (
            <div key={k}>
              <dt>{k}</dt>
              <dd>{v || '–'}</dd>
            </div>
          ))}
        </dl>
        <h2>{t('report_fields')}</h2>
        {r.groups.map((g) => (
          <table key={g.id} class="report-table">
            <caption>{g.name}</caption>
            <thead>
              <tr>
                <th scope="col">{t('change_field')}</th>
                <th scope="col">{t('report_value')}</th>
                <th scope="col">{t('report_unit')}</th>
              </tr>
            </thead>
            <tbody>
              {g.rows.map((row) => (
                <tr key={row.key}>
                  <th scope="row">{row.label}</th>
                  <td>{row.value}</td>
                  <td>{row.unit ?? ''}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ))}
        <h2>{t('report_last_write')}</h2>
        {r.lastWrite === null ? (
          <p>{t('report_no_write')}</p>
        ) : (
          <>
            <p>{t('report_last_write_at', { time: r.lastWrite.time, user: r.lastWrite.user })}</p>
            {r.lastWrite.changes.length === 0 ? (
              <p>{t('report_no_changes')}</p>
            ) : (
              <table class="report-table">
                <thead>
                  <tr>
                    <th scope="col">{t('change_field')}</th>
                    <th scope="col">{t('change_old')}</th>
                    <th scope="col">{t('change_new')}</th>
                  </tr>
                </thead>
                <tbody>
                  {r.lastWrite.changes.map((c) => (
                    <tr key={c.key}>
                      <th scope="row">{c.label}</th>
                      <td>{c.before}</td>
                      <td>{c.after}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </>
        )}
        <section class="signature" aria-label={t('report_signature')}>
          <div><span class="sign-line" />{t('report_signature')}</div>
          <div><span class="sign-line" />{t('report_name')}</div>
          <div><span class="sign-line" />{t('report_date')}</div>
        </section>
      </article>
    </div>
  );
}
