// Build of the render benchmark page (run from ui/ by run_bench.mjs): the page's own modules,
// bundled as for production. A plain object, so that it needs no import from bench/.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const modules = join(here, '..', '..', 'ui', 'node_modules');

export default {
  root: here,
  logLevel: 'warn',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  resolve: { alias: [{ find: /^preact(\/.*)?$/, replacement: `${modules}/preact$1` }] },
  build: {
    outDir: process.env.VELMORA_BENCH_OUT,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: { input: join(here, 'render.html') },
  },
};
