// Puts bodies to the page's own check, for the bridge's unit tests.
//
//   node page-checks.mjs BRIDGE_JS            prints the page's action table
//   node page-checks.mjs BRIDGE_JS BODIES     prints the page's verdict on each body of
//                                             the JSON array in the file BODIES
//
// Each answer is one line of JSON. A verdict is {ok: true, text} with the text the page
// would post, or {ok: false, key, reason}.
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [bridgePath, bodiesPath] = process.argv.slice(2);

// The page's scripts are ES modules in a folder with no package.json. Node before 20.19
// (Debian 12 has 18) reads such a .js file as CommonJS and fails on its first import, so
// they are loaded from a copy that declares itself a module package.
const scope = mkdtempSync(join(tmpdir(), 'velmora-page-checks-'));
let bridge;
try {
  cpSync(dirname(bridgePath), scope, { recursive: true });
  writeFileSync(join(scope, 'package.json'), '{"type": "module"}\n');
  bridge = await import(pathToFileURL(join(scope, basename(bridgePath))).href);
} finally {
  rmSync(scope, { recursive: true, force: true });
}
const { ACTIONS, checkMessage } = bridge;

if (bodiesPath === undefined) {
  console.log(JSON.stringify(ACTIONS));
} else {
  const bodies = JSON.parse(readFileSync(bodiesPath, 'utf8'));
  const verdicts = bodies.map(({ action, ...args }) => {
    const verdict = checkMessage(action, args);
    return verdict.ok ? { ok: true, text: verdict.text } : { ok: false, key: verdict.key, reason: verdict.reason };
  });
  console.log(JSON.stringify(verdicts));
}
