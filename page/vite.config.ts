/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import { fileURLToPath } from "node:url";
import path from "node:path";

// CORVANE's pages run inside Qt 6.4 WebEngine (Chromium 102) and are served
// from the table compiled into the executable, so the build must emit exactly
// the documents and file set that table expects:
//   /index.html, /widget.html,
//   assets/main-<hash>.js, assets/design-tokens-<hash>.js, assets/widget-<hash>.js,
//   assets/Dashboard-<hash>.js (the main page's part after the welcome screen),
//   assets/main-<hash>.css, assets/design-tokens-<hash>.css, assets/Dashboard-<hash>.css,
//   the icon, the six alarm sounds and the font files of 4 KiB or more.

const root = path.dirname(fileURLToPath(import.meta.url));
const src = path.join(root, "src");
const mainEntry = path.join(src, "main.tsx");
const widgetEntry = path.join(src, "widget-main.tsx");

function normalise(id: string): string {
  return id.split("?")[0].replace(/\\/g, "/");
}

const isMainEntry = (id: string) => normalise(id) === mainEntry.replace(/\\/g, "/");
const isWidgetEntry = (id: string) => normalise(id) === widgetEntry.replace(/\\/g, "/");

type ModuleInfoLookup = (id: string) => {
  importers: readonly string[];
  dynamicImporters: readonly string[];
} | null;

// Which page entries reach a module, walking its importers upwards.
function reachedFrom(id: string, getModuleInfo: ModuleInfoLookup): { main: boolean; widget: boolean } {
  const seen = new Set<string>();
  const stack = [id];
  const reach = { main: false, widget: false };
  while (stack.length > 0 && !(reach.main && reach.widget)) {
    const current = stack.pop()!;
    if (seen.has(current)) continue;
    seen.add(current);
    if (isMainEntry(current)) reach.main = true;
    if (isWidgetEntry(current)) reach.widget = true;
    const info = getModuleInfo(current);
    if (!info) continue;
    stack.push(...info.importers, ...info.dynamicImporters);
  }
  return reach;
}

// Everything both pages share, the libraries and the framework's page side,
// lives in one chunk named after the design tokens; whatever only the main
// page uses, libraries included (the rich-text editor is most of the page's
// code), stays in the main page's own scripts, so the three widget windows
// never parse or hold it: the main script (the welcome screen) and the
// dashboard's part it loads after its first paint. The widget script is only
// its entry.
function chunkFor(id: string, getModuleInfo: ModuleInfoLookup): string | undefined {
  if (isMainEntry(id) || isWidgetEntry(id)) return undefined;
  const file = normalise(id);
  // Style sheets follow the pages that use them: the editor fonts and the
  // main page's view styles come with the dashboard's part.
  if (file.endsWith(".css")) return reachedFrom(id, getModuleInfo).widget ? "design-tokens" : undefined;
  // The bundler's own helpers are shared.
  if (file.startsWith("\0")) return "design-tokens";
  if (/\/src\/design-tokens\.(ts|tsx)$/.test(file)) return "design-tokens";
  return reachedFrom(id, getModuleInfo).widget ? "design-tokens" : undefined;
}

// Build settings of the report dialog, handed in by the native build (CMake
// cache values, checked there); both are empty unless configured, and no host
// is built in.
const reportEndpoint = (process.env.CORVANE_REPORT_ENDPOINT ?? "").trim();
const supportAddress = process.env.CORVANE_SUPPORT_ADDRESS ?? "";

// The origin reports go to, or "" without an endpoint. A value that is no
// plain https base URL stops the build, as the native configure step does.
function reportOrigin(endpoint: string): string {
  if (endpoint === "") return "";
  const plain = /^https:\/\/(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]+)?(\/[A-Za-z0-9._~/-]*)?$/;
  if (!plain.test(endpoint)) throw new Error(`CORVANE_REPORT_ENDPOINT is no https:// base URL: ${endpoint}`);
  return new URL(endpoint).origin;
}

// The main page may connect to its own files and to the report origin, and to
// nothing else; the widget page sends no reports and keeps the policy as
// written.
function reportConnectPolicy(origin: string): Plugin {
  return {
    name: "corvane-report-connect-policy",
    transformIndexHtml: {
      order: "pre",
      handler(html, ctx) {
        if (origin === "" || path.basename(ctx.filename) !== "index.html") return html;
        const directive = "connect-src 'self';";
        if (html.split(directive).length !== 2) throw new Error(`index.html must hold "${directive}" once`);
        return html.replace(directive, `connect-src 'self' ${origin};`);
      },
    },
  };
}

export default defineConfig({
  base: "./",
  plugins: [reportConnectPolicy(reportOrigin(reportEndpoint))],
  define: {
    __CORVANE_REPORT_ENDPOINT__: JSON.stringify(reportEndpoint),
    __CORVANE_SUPPORT_ADDRESS__: JSON.stringify(supportAddress),
  },
  publicDir: false,
  build: {
    target: "chrome102",
    cssTarget: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Files under 4 KiB travel inline as data URLs (fonts as font/woff2, font/woff).
    assetsInlineLimit: 4096,
    cssCodeSplit: true,
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 4096,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: path.join(root, "index.html"),
        widget: path.join(root, "widget.html"),
      },
      // A library's "use client" marks a module for servers that render
      // React: a page built for the browser has nothing to do with it.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE" && warning.message.includes('"use client"')) return;
        warn(warning);
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        manualChunks(id, { getModuleInfo }) {
          return chunkFor(id, getModuleInfo);
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    passWithNoTests: true,
    // Whole views render in jsdom; on a busy two-core machine the first render
    // alone can pass the 5 s default. A hang still fails, just later.
    testTimeout: 20000,
  },
});
