// The note the notes tests start from: every field at its empty or first
// value, the title named after the id, and `extra` laid over it.
import type { Note } from './noteTypes'

export const note = (id: string, extra: Partial<Note> = {}): Note => ({
  id,
  title: `t${id}`,
  content: '',
  folderId: null,
  starred: false,
  pinned: false,
  tags: [],
  deleted: false,
  deletedAt: null,
  createdAt: '2025-01-01T00:00:00.000Z',
  updatedAt: '2025-01-01T00:00:00.000Z',
  ...extra,
})
