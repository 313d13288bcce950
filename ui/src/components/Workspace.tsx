import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n';
import type { Store } from '../store';
import { ConfirmDialog } from './ConfirmDialog';
import { FormView } from './FormView';
import { HistoryPanel } from './HistoryPanel';
import { ReportView } from './ReportView';
import { HelpPanel } from './HelpPanel';
import { LanguageSwitch } from './LanguageSwitch';
import { MeasurementPanel } from './Measurements';
import { SourceLine } from './SourceLine';
import { identityText, otherDevice } from '../lib/identify';
import { StatusBar } from './StatusBar';

export function Workspace({ store }: { store: Store }) {
  const fileInput = useRef<HTMLInputElement>(null);
  const busy = store.busy.value !== null;
  const measuring = store.measuring.value;
  // Closing or reloading the tab with changes asks through the browser's own prompt; the form
  // is kept in the tab's session storage as it goes.
  useEffect(() => {
    const ask = (e: BeforeUnloadEvent) => {
      store.keepNow();
      if (!store.hasChanges()) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [store]);
  return (
    <div class="workspace">
      <header class="top">
        <h1>{t('app_title')}</h1>
        <div class="top-right">
          <LanguageSwitch store={store} />
          <button type="button" onClick={() => store.askLogout()}>
            {t('logout')}
          </button>
        </div>
      </header>

      <section class="choices" aria-label={t('choices')}>
        <div class="choice">
          <label for="choose-tool">{t('tool')}</label>
          <select id="choose-tool" value={String(store.tool.value)} disabled={busy}
            onChange={(e) => {
              store.askTool(Number(e.currentTarget.value));
              e.currentTarget.value = String(store.tool.value);
            }}>
            {store.tools.value.map((x) => (
              <option key={x.id} value={String(x.id)}>
                {x.name}
              </option>
            ))}
          </select>
        </div>
        <div class="choice">
          <label for="choose-device">{t('device')}</label>
          <select id="choose-device" value={store.device.value} disabled={busy} onChange={(e) => {
              store.askDevice(e.currentTarget.value);
              e.currentTarget.value = store.device.value;
            }}>
            {store.devices.value.map((d) => (
              <option key={d} value={d}>
                {d.toUpperCase()}
              </option>
            ))}
          </select>
        </div>
        <div class="choice port">
          <label for="choose-port">{t('port')}</label>
          <select id="choose-port" value={store.port.value} disabled={busy || measuring} onChange={(e) => {
              store.askPort(e.currentTarget.value);
              e.currentTarget.value = store.port.value;
            }}>
            {store.ports.value.length === 0 && <option value="">{t('no_port')}</option>}
            {store.ports.value.map((p) => {
              const base = p.description && p.description !== p.name ? `${p.name} – ${p.description}` : p.name;
              const identity = store.identities.value.get(p.name);
              const said = identity ? identityText(identity) : null;
              return (
                <option key={p.name} value={p.name}>
                  {said ? `${base} – ${t(said.key, said.params)}` : base}
                </option>
              );
            })}
          </select>
        </div>
        <button type="button" class="icon-text" disabled={busy} onClick={() => void store.refreshPorts().catch(() => undefined)}>
          {t('refresh_ports')}
        </button>
        <button type="button" class="icon-text" disabled={busy || measuring} onClick={() => void store.scanPorts()}>
          {t('scan_ports')}
        </button>
        <ConnectedDevice store={store} />
      </section>

      <section class="actions" aria-label={t('actions')}>
        <button type="button" disabled={busy || measuring} onClick={() => store.askDefaults()}>
          {t('defaults')}
        </button>
        <button type="button" disabled={busy || measuring} onClick={() => store.askRead()}>
          {t('read')}
        </button>
        {store.mayChange.value && (
          <button type="button" class="primary" disabled={busy || measuring} onClick={() => void store.askWrite()}>
            {t('write')}
          </button>
        )}
        <span class="divider" aria-hidden="true" />
        {store.mayChange.value && (
          <button type="button" disabled={busy || measuring} onClick={() => store.askLoad(() => fileInput.current?.click())}>
            {t('load')}
          </button>
        )}
        <input ref={fileInput} type="file" class="visually-hidden" tabIndex={-1} aria-hidden="true"
          accept={store.acceptedFiles()}
          onChange={(e) => {
            const file = e.currentTarget.files?.[0];
            e.currentTarget.value = '';
            if (file) void store.load(file);
          }} />
        <button type="button" disabled={busy || measuring} onClick={() => void store.save()}>
          {t('save')}
        </button>
        <span class="divider" aria-hidden="true" />
        <button type="button" aria-pressed={measuring} disabled={busy && !measuring}
          onClick={() => (measuring ? store.stopMeasuring() : store.startMeasuring())}>
          {measuring ? t('stop_measurement') : t('start_measurement')}
        </button>
        <span class="divider" aria-hidden="true" />
        <button type="button" aria-expanded={store.history.open.value} aria-controls="history-region"
          onClick={() => store.history.toggle()}>
          {t('history')}
        </button>
        <button type="button" disabled={busy} onClick={() => void store.history.openReport()}>
          {t('print_report')}
        </button>
      </section>

      <SourceLine store={store} />
      <StatusBar store={store} />
      <div id="history-region">{store.history.open.value && <HistoryPanel store={store} />}</div>

      <div class={`panes${store.help.value ? ' with-help' : ''}`}>
        <main class="form-pane">
          {(measuring || store.measurements.value.length > 0) && <MeasurementPanel store={store} />}
          <FormView store={store} />
        </main>
        {store.help.value && <HelpPanel store={store} />}
      </div>

      {store.confirm.value && <ConfirmDialog store={store} />}
      {store.history.report.value && <ReportView store={store} />}
    </div>
  );
}

// What answers on the chosen port, and the way to the device it holds when the chosen device
// is another.
function ConnectedDevice({ store }: { store: Store }) {
  const port = store.port.value;
  if (!port) return null;
  const identity = store.identities.value.get(port);
  const pending = store.identifying.value === port;
  const said = identity ? identityText(identity) : null;
  const other = otherDevice(identity, store.device.value, store.devices.value);
  return (
    <div class="connected">
      <p class="connected-line">
        <span class="connected-label">{t('connected_device')}:</span>{' '}
        <span>{pending ? t('identifying') : said ? t(said.key, said.params) : '–'}</span>
      </p>
      {other && !pending && (
        <div class="port-holds" role="alert">
          <span>{t('port_holds', { device: other.toUpperCase() })}</span>
          <button type="button" onClick={() => store.switchTo(other)}>
            {t('switch_to', { device: other.toUpperCase() })}
          </button>
        </div>
      )}
    </div>
  );
}
