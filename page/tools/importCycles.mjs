// Fails when the page's sources import each other in a circle. Every import
// counts, type-only ones too: a list that imports what it lists, while the
// listed parts import their types from the list, is a circle waiting for its
// first value import. Shared types go in a file of their own.
// Run by `npm run lint`; prints each circle as a chain of files.
import { readdirSync } from 'node:fs'
import { dirname, join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const src = join(root, 'src')

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name)
    if (e.isDirectory()) return sources(path)
    return /\.(ts|tsx)$/.test(e.name) && !e.name.endsWith('.d.ts') ? [path] : []
  })
}

const config = ts.readConfigFile(join(root, 'tsconfig.json'), ts.sys.readFile)
const { options } = ts.parseJsonConfigFileContent(config.config, ts.sys, root)

/** The page's own files that `file` imports. */
function importsOf(file) {
  const { importedFiles } = ts.preProcessFile(ts.sys.readFile(file) ?? '', true, true)
  const out = new Set()
  for (const { fileName } of importedFiles) {
    const resolved = ts.resolveModuleName(fileName, file, options, ts.sys).resolvedModule
    if (!resolved || resolved.isExternalLibraryImport) continue
    const target = resolved.resolvedFileName
    if (target.startsWith(src + '/') && !target.endsWith('.d.ts')) out.add(target)
  }
  return [...out]
}

const graph = new Map(sources(src).map((f) => [f, importsOf(f)]))

// Tarjan's strongly connected components: each component of more than one
// file, or a file that imports itself, holds a circle.
let index = 0
const stack = []
const state = new Map()
const circles = []
function visit(file) {
  const s = { index, low: index, onStack: true }
  index += 1
  state.set(file, s)
  stack.push(file)
  for (const next of graph.get(file) ?? []) {
    const t = state.get(next)
    if (!t) {
      visit(next)
      s.low = Math.min(s.low, state.get(next).low)
    } else if (t.onStack) s.low = Math.min(s.low, t.index)
  }
  if (s.low !== s.index) return
  const component = []
  let f
  do {
    f = stack.pop()
    state.get(f).onStack = false
    component.push(f)
  } while (f !== file)
  if (component.length > 1 || (graph.get(file) ?? []).includes(file)) circles.push(component)
}
for (const file of graph.keys()) if (!state.has(file)) visit(file)

/** One chain of imports from `start` back to itself inside its component. */
function chain(start, members) {
  const inside = new Set(members)
  const from = new Map([[start, null]])
  const queue = [start]
  while (queue.length > 0) {
    const file = queue.shift()
    for (const next of graph.get(file) ?? []) {
      if (next === start) {
        const path = [start]
        for (let f = file; f !== null && f !== start; f = from.get(f)) path.splice(1, 0, f)
        return [...path, start]
      }
      if (inside.has(next) && !from.has(next)) {
        from.set(next, file)
        queue.push(next)
      }
    }
  }
  return [start, start]
}

for (const component of circles) {
  const start = component.sort()[0]
  const path = chain(start, component)
  const others = component.filter((f) => !path.includes(f))
  console.error('import circle: ' + path.map((f) => relative(root, f)).join(' → '))
  if (others.length > 0) console.error('  and in the same circle: ' + others.map((f) => relative(root, f)).join(', '))
}
if (circles.length > 0) process.exit(1)
