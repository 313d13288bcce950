// Build of the render benchmark page (run from the interface's work folder in the build tree,
// $VELMORA_UI_WORK, by run_bench.mjs): the page's own modules, bundled as for production. A
// plain object, so that it needs no import from bench/ (and no bundling of it: --configLoader
// native leaves the source tree alone).
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const work = process.env.VELMORA_UI_WORK;

export default {
  root: here,
  logLevel: 'warn',
  cacheDir: join(work, 'node_modules', '.vite-bench'),
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  plugins: [
    {
      // The page's packages lie in the work folder: a bare import from a source file resolves
      // as from there.
      name: 'velmora-work-packages',
      enforce: 'pre',
      resolveId(id, importer, options) {
        if (!importer || importer.startsWith(work) || /^[./\0]/.test(id) || id.includes(':')) return null;
        return this.resolve(id, join(work, 'index.html'), { ...options, skipSelf: true });
      },
    },
  ],
  build: {
    outDir: process.env.VELMORA_BENCH_OUT,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: { input: join(here, 'render.html') },
  },
};
