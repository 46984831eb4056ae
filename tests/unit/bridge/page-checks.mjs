// Puts bodies to the page's own check, for the bridge's unit tests.
//
//   node page-checks.mjs BRIDGE_JS            prints the page's action table
//   node page-checks.mjs BRIDGE_JS BODIES     prints the page's verdict on each body of
//                                             the JSON array in the file BODIES
//
// Each answer is one line of JSON. A verdict is {ok: true, text} with the text the page
// would post, or {ok: false, key, reason}.
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [bridgePath, bodiesPath] = process.argv.slice(2);
const { ACTIONS, checkMessage } = await import(pathToFileURL(bridgePath).href);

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
