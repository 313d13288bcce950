import type { Store } from '../store';
import { LoginView } from './Login';
import { Workspace } from './Workspace';

export function App({ store }: { store: Store }) {
  return store.token.value ? <Workspace store={store} /> : <LoginView store={store} />;
}
