// In the browser: the form of a field list rendered by the page's own components and store,
// and the rules evaluated again after one change, each timed up to a finished layout. The
// field list and the texts come from the runner (window.benchInput); results go to
// window.benchResult. Baselines from the same run: the same number of bare labelled inputs
// made with the DOM alone and laid out, and an edit of a field that is no rule's source.
import { h, render } from 'preact';
import { Api } from '../../ui/src/lib/api';
import { FormView } from '../../ui/src/components/FormView';
import { setupTexts } from '../../ui/src/i18n';
import { Store } from '../../ui/src/store';
import type { Field } from '../../ui/src/lib/types';
import { evaluateRules } from '../../ui/src/lib/rules';
import { initialValues } from '../../ui/src/lib/form';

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
  const result: Record<string, number[]> = { render: [], plain: [], rules: [], ruleFunction: [], edit: [] };
  for (let run = 0; run < input.runs; run++) {
    const store = new Store(api);
    store.device.value = input.device;
    render(null, root);
    await settle();

    let t0 = performance.now();
    store.setFields(structuredClone(input.fields), { kind: 'defaults' });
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

    store.setValue(index, input.fields[index].value ?? null);
    await settle();

    const tag = store.fields.value.findIndex((f) => f.attribute_name === 'tag');
    t0 = performance.now();
    store.setValue(tag, `T${run}`);
    void store.groups.value;
    await settle();
    result.edit.push(performance.now() - t0);

    const values = initialValues(input.fields);
    values[index] = value;
    t0 = performance.now();
    evaluateRules(input.fields, values);
    result.ruleFunction.push(performance.now() - t0);

    render(null, root);
    await settle();
    t0 = performance.now();
    const form = document.createElement('form');
    input.fields.forEach((f, i) => {
      const label = document.createElement('label');
      label.htmlFor = `p${i}`;
      label.textContent = f.attribute_name;
      const control = document.createElement('input');
      control.id = `p${i}`;
      control.value = String(f.value ?? '');
      form.append(label, control);
    });
    root.append(form);
    void document.body.offsetHeight;
    result.plain.push(performance.now() - t0);
    form.remove();
  }
  window.benchResult = result;
}

void main();
