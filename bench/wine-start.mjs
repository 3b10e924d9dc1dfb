#!/usr/bin/env node
// Start to registration of the Windows executable under Wine: the median of
// 10 starts through the simulated host, with a warm wineserver.
//
//   node bench/wine-start.mjs [build-win folder] [runs]
//
// Starts a persistent wineserver for the prefix (when one runs already, that
// one serves) and stops it by its PID at the end.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.argv[2] ?? join(root, 'build-win'));
const runs = Number(process.argv[3] ?? 10);
const prefix = process.env.VX_WINEPREFIX ?? join(build, 'wine');
const env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all' };

function startOnce() {
  return new Promise((done, fail) => {
    const sim = spawn('node', [join(root, 'tools/deck-sim/deck-sim.mjs'), '--cwd', join(build, 'bin'),
      join(root, 'tests/wine/run'), prefix, join(build, 'bin/Lyrabell.ESD.Plugin.exe')],
    { env, stdio: ['pipe', 'pipe', 'inherit'] });
    let launched = 0;
    let took = 0;
    const timer = setTimeout(() => fail(new Error('no registration within 60 s')), 60000);
    createInterface({ input: sim.stdout }).on('line', (text) => {
      const line = JSON.parse(text);
      if (process.env.VX_BENCH_TRACE) console.error(text.slice(0, 120));
      if (line.event === 'launched') launched = performance.now();
      if (line.event === 'registered') {
        took = performance.now() - launched;
        clearTimeout(timer);
        sim.stdin.write('{"cmd":"kill","signal":"SIGKILL"}\n');
      }
      // The plug-in has gone (its single-instance mutex with it): next start.
      if (line.event === 'closed') {
        sim.once('exit', () => done(took));
        sim.kill('SIGKILL');
      }
    });
  });
}

const server = spawn('wineserver', ['-f', '-p'], { env, stdio: 'ignore' });
await new Promise((r) => setTimeout(r, 500));
await startOnce(); // warms the prefix's caches
const times = [];
for (let i = 0; i < runs; ++i) times.push(await startOnce());
times.sort((a, b) => a - b);
const median = runs % 2 ? times[(runs - 1) / 2] : (times[runs / 2 - 1] + times[runs / 2]) / 2;
console.log(`start to registration under Wine: median ${median.toFixed(0)} ms of ${runs} ` +
  `(min ${times[0].toFixed(0)}, max ${times[runs - 1].toFixed(0)})`);
server.kill('SIGTERM');
