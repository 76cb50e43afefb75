// The notes records as the page holds them: the JSON object forms the notes
// module reads and writes.

export interface Note {
  id: string
  title: string
  /** The rich-text editor's HTML fragment. */
  content: string
  folderId: string | null
  starred: boolean
  pinned: boolean
  tags: string[]
  deleted: boolean
  deletedAt?: string | null
  createdAt: string
  updatedAt: string
  /** A built-in sample note, shown from the translations under this key. */
  i18nKey?: string
  font?: string | null
  size?: string | null
}

export interface Folder {
  id: string
  name: string
  icon: string
}

export type NotePatch = Partial<Pick<Note, 'title' | 'content' | 'folderId' | 'starred' | 'pinned' | 'font'>>
