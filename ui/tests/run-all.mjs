// `npm test`: the Vitest unit tests, the type check, a build of the page when
// its sources are newer than ui/dist, then the page tests in Chromium.
// Exits non-zero when any step fails; every step runs even after a failure so
// that one run shows all of them.
//
// `npm run test:page [-- filters...]` (this script with --page): only the
// builds that are out of date and the page tests, the filters passed on to
// Vitest (`npm run test:page -- scan` runs tests/scan.page.ts).
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const bin = (name) => join(ui, "node_modules", ".bin", name);

function run(label, command, args) {
  console.log(`\n== ${label}`);
  const result = spawnSync(command, args, { cwd: ui, stdio: "inherit" });
  if (result.error) console.error(result.error.message);
  return result.status === 0;
}

function newestMtime(path) {
  if (!existsSync(path)) return 0;
  const stat = statSync(path);
  if (!stat.isDirectory()) return stat.mtimeMs;
  let newest = stat.mtimeMs;
  for (const entry of readdirSync(path)) newest = Math.max(newest, newestMtime(join(path, entry)));
  return newest;
}

function isStale(output, inputs) {
  if (!existsSync(output)) return true;
  const newestInput = Math.max(...inputs.map((p) => newestMtime(join(ui, p))));
  return newestInput > statSync(output).mtimeMs;
}

const pageInputs = ["src", "locales", "index.html", "vite.config.ts", "package-lock.json"];
const builds = [
  { label: "build", output: join(ui, "dist", "index.html"), inputs: pageInputs, args: ["build", "--logLevel", "warn"] },
  {
    label: "build of the test fixture pages",
    output: join(ui, "dist-fixtures"),
    inputs: [...pageInputs, "tests/fixtures"],
    args: ["build", "--config", "tests/fixtures/vite.config.ts", "--logLevel", "warn"],
  },
];

const args = process.argv.slice(2);
const pageOnly = args[0] === "--page";
const pageFilters = pageOnly ? args.slice(1) : [];

const failed = [];
if (!pageOnly) {
  if (!run("unit tests (Vitest)", bin("vitest"), ["run", "--project", "unit"])) failed.push("unit tests");
  if (!run("type check", bin("tsc"), ["--noEmit", "-p", "tsconfig.json"])) failed.push("type check");
}
let built = true;
for (const b of builds) {
  if (!isStale(b.output, b.inputs)) {
    console.log(`\n== ${b.label}: up to date`);
  } else if (!run(b.label, bin("vite"), b.args)) {
    failed.push(b.label);
    built = false;
  }
}
if (built) {
  if (!run("page tests (Chromium)", bin("vitest"), ["run", "--project", "page", ...pageFilters])) failed.push("page tests");
} else {
  failed.push("page tests (not run: no build)");
}

if (failed.length > 0) {
  console.error(`\n${pageOnly ? "npm run test:page" : "npm test"}: failed: ${failed.join(", ")}`);
  process.exit(1);
}
console.log(`\n${pageOnly ? "npm run test:page" : "npm test"}: all steps passed`);
