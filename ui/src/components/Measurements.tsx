import { t } from '../i18n';
import type { Store } from '../store';
import { Chart } from './Chart';
import { HelpButton } from './HelpButton';

// The measured values, refreshed once a second while measuring, with a live chart of the
// numeric ones and the reset buttons of values that a reset telegram sets back.
export function MeasurementPanel({ store }: { store: Store }) {
  const list = store.measurements.value;
  const shown = store.measuredShown.value;
  const at = store.measuredAt.value;
  return (
    <section class="group measurements" aria-labelledby="measurements-title">
      <div class="group-head">
        <h2 id="measurements-title">{t('measurements')}</h2>
        {at && (
          <span class="muted" aria-live="off">
            {t('last_update', { time: at.toLocaleTimeString() })}
          </span>
        )}
      </div>
      {list.length === 0 ? (
        <p class="muted">{t('busy')}</p>
      ) : (
        <div class="measured-groups">
          {store.measuredGroups.value.flatMap((g) => [g, ...g.children]).map((g) => (
            <div class="measured-group" key={g.id}>
              <h3>{store.groupName(g.id)}</h3>
              <dl class="measured">
                {g.rows.flatMap((r) => r.fields).map((i) => {
                  const f = list[i];
                  const label = store.label(f, shown[i].name);
                  const helpId = store.hasHelp(shown[i].name) ? shown[i].name : store.hasHelp(f.attribute_name) ? f.attribute_name : null;
                  return (
                    <div class="measured-item" key={`${f.telegram_identifier}/${f.attribute_name}`}>
                      <dt>{label}</dt>
                      <dd>
                        <output aria-label={label}>{store.choiceLabel(f, shown[i].value)}</output>
                        {shown[i].unit && <span class="unit">{shown[i].unit}</span>}
                        {f.reset && store.mayChange.value && store.resets.value.includes(f.reset) && (
                          <button type="button" class="small" aria-label={t('reset_for', { name: label })}
                            disabled={store.busy.value !== null} onClick={() => store.askReset(f.reset!, label)}>
                            {t('reset')}
                          </button>
                        )}
                        {helpId && <HelpButton store={store} identifier={helpId} title={label} />}
                      </dd>
                    </div>
                  );
                })}
              </dl>
            </div>
          ))}
        </div>
      )}
      {store.series.value.length > 0 && store.times.value.length > 1 && <Chart store={store} />}
    </section>
  );
}
