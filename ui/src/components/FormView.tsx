import type { FormGroup, FormRow } from '../lib/form';
import type { Store } from '../store';
import { FieldControl } from './FieldControl';
import { HelpButton } from './HelpButton';

export function FormView({ store }: { store: Store }) {
  const groups = store.groups.value;
  if (store.fields.value.length === 0) return null;
  return (
    <form class="device-form" onSubmit={(e) => e.preventDefault()} noValidate aria-label={store.device.value.toUpperCase()}>
      {groups.map((g) => (
        <GroupView key={g.id} store={store} group={g} level={2} />
      ))}
    </form>
  );
}

function GroupView({ store, group, level }: { store: Store; group: FormGroup; level: number }) {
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
          <RowView key={row.fields[0]} store={store} row={row} />
        ))}
      </div>
      {group.children.map((c) => (
        <GroupView key={c.id} store={store} group={c} level={3} />
      ))}
    </section>
  );
}

function RowView({ store, row }: { store: Store; row: FormRow }) {
  if (row.fieldGroup === undefined) return <FieldControl store={store} index={row.fields[0]} />;
  return (
    <fieldset class="field-group">
      <legend>{store.groupName(row.fieldGroup)}</legend>
      {row.fields.map((i) => (
        <FieldControl key={i} store={store} index={i} />
      ))}
    </fieldset>
  );
}
