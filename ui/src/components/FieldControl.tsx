import type { JSX } from 'preact';
import { memo } from 'preact/compat';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Shown } from '../lib/rules';
import type { Field, Value } from '../lib/types';
import { displayText } from '../lib/form';
import { deviceText, parseInput } from '../lib/validation';
import type { Store } from '../store';
import { HelpButton } from './HelpButton';
import { t } from '../i18n';

// One field: its label (the tool100 text of its attribute or rule name), the control typed by
// the field's value type, the unit and help beside it, and its problem tied to the control.
export interface FieldProps {
  store: Store;
  index: number;
  field: Field;
  shown: Shown;
  problem: string | null;
  helpId: string | null;
  // "Changed from OLD" for a field the user changed since the source, else null.
  changedFrom: string | null;
}

function sameShown(a: Shown, b: Shown): boolean {
  return a.hidden === b.hidden && a.value === b.value && a.forced === b.forced && a.unit === b.unit &&
    a.lower === b.lower && a.upper === b.upper && a.step === b.step && a.choices === b.choices && a.name === b.name;
}

// Renders again only when what it shows changed: a change of one value re-renders the fields
// that the rules touch, not the whole form.
export const FieldControl = memo(FieldControlView, (a, b) =>
  a.field === b.field && a.index === b.index && a.problem === b.problem && a.helpId === b.helpId && a.changedFrom === b.changedFrom && sameShown(a.shown, b.shown));

function FieldControlView({ store, index, field, shown, problem, helpId, changedFrom }: FieldProps) {
  const id = `f-${index}`;
  const label = store.label(field, shown.name);
  const errorId = `${id}-error`;
  const changedId = `${id}-changed`;
  const described = [problem ? errorId : '', changedFrom ? changedId : ''].filter(Boolean).join(' ');
  const common = {
    id,
    'aria-invalid': problem ? ('true' as const) : undefined,
    'aria-describedby': described || undefined,
  };
  const editable = !field.read_only && !shown.forced;
  const set = (v: Value) => store.setValue(index, v);
  const isCheckbox = field.var_type === 'boolean';

  return (
    <div class={`field${isCheckbox ? ' checkbox' : ''}${problem ? ' invalid' : ''}${field.read_only ? ' readonly' : ''}${changedFrom ? ' changed' : ''}`}>
      <label for={id}>{label}</label>
      <div class="control">
        {control(store, field, shown, common, editable, set)}
        {shown.unit && <span class="unit">{shown.unit}</span>}
        {helpId && <HelpButton store={store} identifier={helpId} title={label} />}
        {changedFrom && (
          <button type="button" class="revert" aria-label={t('revert_field', { name: label })} title={t('revert_field', { name: label })}
            onClick={() => store.revert(index)}>
            ↶
          </button>
        )}
      </div>
      {changedFrom && (
        <p class="changed-from" id={changedId}>
          {changedFrom}
        </p>
      )}
      {problem && (
        <p class="field-error" id={errorId}>
          {problem}
        </p>
      )}
    </div>
  );
}

type Common = { id: string; 'aria-invalid'?: 'true'; 'aria-describedby'?: string };

function control(store: Store, field: Field, shown: Shown, common: Common, editable: boolean, set: (v: Value) => void): JSX.Element {
  const value = shown.value;
  switch (field.var_type) {
    case 'boolean':
      return <input type="checkbox" {...common} checked={value === true} disabled={!editable}
        onChange={(e) => set(e.currentTarget.checked)} />;
    case 'enum': {
      const choices = shown.choices ?? field.choices ?? [];
      const options = choices.includes(value as number) || value === null ? choices : [value as number, ...choices];
      return (
        <select {...common} disabled={!editable} value={value === null ? '' : String(value)}
          onChange={(e) => set(Number(e.currentTarget.value))}>
          {value === null && <option value="" />}
          {options.map((c) => (
            <option key={c} value={String(c)}>
              {store.choiceLabel(field, c)}
            </option>
          ))}
        </select>
      );
    }
    case 'hartdate':
      return <input type="date" {...common} readOnly={!editable} value={value === null ? '' : String(value)}
        onInput={(e) => set(e.currentTarget.value)} />;
    case 'string':
      // Typed as the device stores it: small letters become capitals at once, the caret stays.
      return <input type="text" {...common} readOnly={!editable} value={value === null ? '' : String(value)}
        spellcheck={false} autoCapitalize="characters" onInput={(e) => {
          const el = e.currentTarget;
          const stored = deviceText(el.value);
          if (stored !== el.value) {
            const [start, end] = [el.selectionStart, el.selectionEnd];
            el.value = stored;
            el.setSelectionRange(start, end);
          }
          set(stored);
        }} />;
    default: {
      const whole = field.var_type !== 'float';
      const step = shown.step && shown.step > 0 ? shown.step : whole ? 1 : 'any';
      const bound = (b: number | undefined) => (b !== undefined && Math.abs(b) < 1e30 ? b : undefined);
      return <NumberInput common={common} readOnly={!editable} min={bound(shown.lower)} max={bound(shown.upper)}
        step={step} whole={whole} value={value} text={displayText(field, value)} onValue={(text) => set(parseInput(field, text))} />;
    }
  }
}

// A number control that leaves the user's text alone while it means the value held ("1." while
// typing 1.5), and shows the value when it changes from elsewhere (a read, a rule).
function NumberInput(props: {
  common: Common;
  readOnly: boolean;
  min?: number;
  max?: number;
  step: number | 'any';
  whole: boolean;
  value: Value;
  text: string;
  onValue: (text: string) => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const { value, text } = props;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const same = el.value === text || (el.value.trim() !== '' && Number(el.value) === value);
    if (!same) el.value = text;
  }, [value, text]);
  return <input ref={ref} type="number" inputMode={props.whole ? 'numeric' : 'decimal'} {...props.common}
    readOnly={props.readOnly} min={props.min} max={props.max} step={props.step}
    onInput={(e) => props.onValue(e.currentTarget.value)} />;
}
