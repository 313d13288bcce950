// In the browser: the form of a field list rendered by the page's own components and store,
// and the rules evaluated again after one change, each timed up to a finished layout. The
// field list and the texts come from the runner (window.benchInput); results go to
// window.benchResult. Baseline: the same layout of a page that holds nothing new.
import { h, render } from 'preact';
import { Api } from '../../ui/src/lib/api';
import { FormView } from '../../ui/src/components/FormView';
import { setupTexts } from '../../ui/src/i18n';
import { Store } from '../../ui/src/store';
import type { Field } from '../../ui/src/lib/types';

declare global {
  interface Window {
    benchInput: { fields: Field[]; translation: unknown; tool100: unknown; device: string; change: [string, number]; runs: number };
    benchResult?: Record<string, number[]>;
  }
}

const input = window.benchInput;
const fakeFetch = (async (url: string) => {
  const ns = String(url).includes('tool100') ? input.tool100 : input.translation;
  return new Response(JSON.stringify(ns), { status: 200, headers: { 'Content-Type': 'application/json' } });
}) as unknown as typeof fetch;
const api = new Api({ base: 'http://localhost/', token: () => null, language: () => 'en', fetch: fakeFetch });

// Microtasks (Preact's render queue) drained, then layout forced.
async function settle(): Promise<void> {
  await Promise.resolve();
  await new Promise<void>((r) => queueMicrotask(r));
  void document.body.offsetHeight;
}

async function main(): Promise<void> {
  await setupTexts(api, 'en');
  const root = document.getElementById('app')!;
  const result: Record<string, number[]> = { render: [], rules: [], baseline: [] };
  for (let run = 0; run < input.runs; run++) {
    const store = new Store(api);
    store.device.value = input.device;
    render(null, root);
    await settle();

    let t0 = performance.now();
    store.setFields(structuredClone(input.fields));
    render(h(FormView, { store }), root);
    await settle();
    result.render.push(performance.now() - t0);

    const [attribute, value] = input.change;
    const index = store.fields.value.findIndex((f) => f.attribute_name === attribute);
    t0 = performance.now();
    store.setValue(index, value);
    void store.groups.value;
    await settle();
    result.rules.push(performance.now() - t0);

    t0 = performance.now();
    await settle();
    result.baseline.push(performance.now() - t0);
    store.setValue(index, input.fields[index].value ?? null);
    await settle();
  }
  window.benchResult = result;
}

void main();
