import type { FormGroup, FormRow } from '../lib/form';
import type { Store } from '../store';
import { FieldControl } from './FieldControl';
import { HelpButton } from './HelpButton';

// Everything the fields show is read here, so that each field renders again only when its own
// part changed.
function fieldProps(store: Store) {
  const fields = store.fields.value;
  const shown = store.shown.value;
  const edited = store.editedSet.value;
  void store.helpIds.value;
  return (index: number) => {
    const field = fields[index];
    const s = shown[index];
    const helpId = store.hasHelp(s.name) ? s.name : field.help && store.hasHelp(field.attribute_name) ? field.attribute_name : null;
    const changedFrom = edited.has(index) ? store.changedFrom(field, s.unit) : null;
    return { store, index, field, shown: s, problem: store.problemAt(index), helpId, changedFrom };
  };
}

type PropsOf = ReturnType<typeof fieldProps>;

export function FormView({ store }: { store: Store }) {
  const groups = store.groups.value;
  if (store.fields.value.length === 0) return null;
  const props = fieldProps(store);
  return (
    <form class="device-form" onSubmit={(e) => e.preventDefault()} noValidate aria-label={store.device.value.toUpperCase()}>
      {groups.map((g) => (
        <GroupView key={g.id} store={store} group={g} level={2} props={props} />
      ))}
    </form>
  );
}

function GroupView({ store, group, level, props }: { store: Store; group: FormGroup; level: number; props: PropsOf }) {
  const name = store.groupName(group.id);
  const Heading = (level === 2 ? 'h2' : 'h3') as 'h2' | 'h3';
  const headingId = `group-${group.id}`;
  return (
    <section class={`group level-${level}`} aria-labelledby={headingId}>
      <div class="group-head">
        <Heading id={headingId}>{name}</Heading>
        {store.hasHelp(group.help) && <HelpButton store={store} identifier={group.help!} title={name} />}
      </div>
      <div class="rows">
        {group.rows.map((row) => (
          <RowView key={row.fields[0]} store={store} row={row} props={props} />
        ))}
      </div>
      {group.children.map((c) => (
        <GroupView key={c.id} store={store} group={c} level={3} props={props} />
      ))}
    </section>
  );
}

function RowView({ store, row, props }: { store: Store; row: FormRow; props: PropsOf }) {
  if (row.fieldGroup === undefined) return <FieldControl {...props(row.fields[0])} />;
  return (
    <fieldset class="field-group">
      <legend>{store.groupName(row.fieldGroup)}</legend>
      {row.fields.map((i) => (
        <FieldControl key={i} {...props(i)} />
      ))}
    </fieldset>
  );
}
