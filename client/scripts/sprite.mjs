// Writes the page template "svg-icons.html": a hidden SVG sprite whose symbols carry the icon
// names the server sends (menu icons), drawn from @mdi/js. Run `npm run sprite` after changing
// the list and commit the template.
import { writeFileSync } from "node:fs";
import * as mdi from "@mdi/js";

// Symbol name -> @mdi/js export. The icon set has no brand logos, so "telegram" is a paper plane.
const icons = {
  "chat-processing-outline": "mdiChatProcessingOutline",
  "message-text-outline": "mdiMessageTextOutline",
  telegram: "mdiSendOutline",
  "face-agent": "mdiFaceAgent",
  "script-text-key-outline": "mdiScriptTextKeyOutline",
  // Items that come without an icon (the profile and administration groups).
  "account-circle-outline": "mdiAccountCircleOutline",
  "cog-outline": "mdiCogOutline",
};

const out = process.argv[2];
if (!out) {
  console.error("usage: node scripts/sprite.mjs <svg-icons.html>");
  process.exit(2);
}
let text =
  '[[%AUTOESCAPE context="HTML"]]<svg xmlns="http://www.w3.org/2000/svg" class="sprite" ' +
  'style="position:absolute;width:0;height:0;overflow:hidden" aria-hidden="true" ' +
  'focusable="false">\n';
for (const [name, key] of Object.entries(icons)) {
  const path = mdi[key];
  if (!path) {
    console.error(`sprite: @mdi/js has no ${key}`);
    process.exit(1);
  }
  text += `<symbol id="icon-${name}" viewBox="0 0 24 24"><path d="${path}"/></symbol>\n`;
}
text += "</svg>\n";
writeFileSync(out, text);
