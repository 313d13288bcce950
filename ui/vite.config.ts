/// <reference types="vitest/config" />
// The interface's build: one page with hashed assets into $VELMORA_UI_OUT (the build tree's
// share/velmora/webui when CMake runs it). `npm run dev` (scripts/ui-dev) serves it on
// localhost:3000 (the origin the service admits across origins) and answers config.json with
// the address of a running service ($VELMORA_API, default http://localhost:8000/).
// It runs from the work folder in the build tree (build/ui), where the sources are links:
// linked paths are kept as they are, so that the sources' imports find the packages there.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import { defineConfig, type Plugin } from 'vite';

const api = process.env.VELMORA_API ?? 'http://localhost:8000/';

// A gzip copy NAME.gz beside every text file of the build, where it is smaller: the service's
// listener sends it to a browser that accepts gzip. Made once here, not per request.
function gzipCopies(): Plugin {
  let outDir = '';
  const compress = (dir: string): void => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) compress(path);
      else if (entry.isFile() && /\.(html|js|mjs|css|svg|json|txt)$/.test(entry.name)) {
        const plain = readFileSync(path);
        const packed = gzipSync(plain, { level: 9 });
        if (packed.length < plain.length) writeFileSync(`${path}.gz`, packed);
      }
    }
  };
  return {
    name: 'velmora-gzip',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      compress(outDir);
    },
  };
}

export default defineConfig({
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  resolve: { preserveSymlinks: true },
  build: {
    outDir: process.env.VELMORA_UI_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { port: 3000, strictPort: true, host: 'localhost' },
  preview: { port: 3000, strictPort: true, host: 'localhost' },
  plugins: [
    gzipCopies(),
    {
      name: 'velmora-config',
      configureServer(server) {
        server.middlewares.use('/config.json', (_req, res) => {
          res.setHeader('Content-Type', 'application/json');
          res.end(JSON.stringify({ api }));
        });
      },
    },
  ],
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
  },
});
