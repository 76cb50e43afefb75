// The main window's notes page: the scope's note list with search, and the
// selected note in an editor pane, with the folder and confirmation dialogs.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { ConfirmationTitle, MenuPopover } from '../shared/components/MenuPopover'
import { Icon } from '../shared/components/Icon'
import { ModalDialog } from '../shared/components/ModalDialog'
import { RichTextEditor } from '../shared/editor/RichTextEditor'
import { editorFont, editorFonts } from '../shared/editor/html'
import { readAheadWhenIdle, stopReadingAhead } from '../shared/editor/openedDocuments'
import { newRecordId } from '../tasks/taskIds'
import { NoteItem, NoteList, type ListRow } from './NoteList'
import { useNoteStore } from './noteStore'
import type { Folder, Note } from './noteTypes'
import {
  dateText,
  folderName,
  isFixedScope,
  notePreview,
  previewText,
  scopeCounts,
  visibleNotes,
  warmSearchTexts,
  type Scope,
} from './notesModel'
import './notes.css'

export const folderIcons: readonly string[] = [
  '📁', '📂', '💼', '🏠', '💡', '🎯', '📚', '🎨', '🔬', '💻', '🎵', '🏃', '📊', '🔧', '🌍', '❤️',
]
const DEFAULT_ICON = '📁'

export interface NotesViewProps {
  isFocusMode?: boolean
  onFocusModeToggle?: () => void
}

/** Enter that is not part of an input method's composition. */
function isPlainEnter(e: ReactKeyboardEvent): boolean {
  return e.key === 'Enter' && !e.nativeEvent.isComposing && e.keyCode !== 229
}

function Dialog({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  return (
    <ModalDialog className="modal notes-modal" onCancel={onClose}>
      {children}
    </ModalDialog>
  )
}

interface FolderDialogProps {
  heading: string
  confirmLabel: string
  name: string
  icon: string
  onName: (name: string) => void
  onIcon: (icon: string) => void
  onConfirm: () => void
  onClose: () => void
}

function FolderDialog({ heading, confirmLabel, name, icon, onName, onIcon, onConfirm, onClose }: FolderDialogProps) {
  const { t } = useTranslation()
  return (
    <Dialog onClose={onClose}>
      <h3>{heading}</h3>
      <div className="icon-selector">
        <div className="eyebrow">{t('notes.select_icon')}</div>
        <div className="icon-grid">
          {folderIcons.map((i) => (
            <button key={i} type="button" className={`icon-option${i === icon ? ' active' : ''}`} onClick={() => onIcon(i)}>
              {i}
            </button>
          ))}
        </div>
      </div>
      <input
        className="modal-input"
        autoFocus
        value={name}
        placeholder={t('notes.folder_name')}
        onChange={(e) => onName(e.target.value)}
        onKeyDown={(e) => {
          if (isPlainEnter(e)) {
            e.preventDefault()
            onConfirm()
          }
        }}
      />
      <div className="modal-actions">
        <button type="button" className="btn btn-cancel" onClick={onClose}>
          {t('common.cancel')}
        </button>
        <button type="button" className="btn btn-primary" onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </Dialog>
  )
}

function ConfirmDialog(props: { heading: string; title?: ReactNode; text?: string; onConfirm: () => void; onClose: () => void }) {
  const { t } = useTranslation()
  return (
    <Dialog onClose={props.onClose}>
      <h3>{props.heading}</h3>
      {props.title !== undefined && <ConfirmationTitle>{props.title}</ConfirmationTitle>}
      {props.text && <p>{props.text}</p>}
      <div className="modal-actions">
        <button type="button" className="btn btn-cancel" data-autofocus onClick={props.onClose}>
          {t('common.cancel')}
        </button>
        <button type="button" className="btn btn-danger" onClick={props.onConfirm}>
          {t('common.delete')}
        </button>
      </div>
    </Dialog>
  )
}

export function NotesView({ isFocusMode = false, onFocusModeToggle }: NotesViewProps) {
  const { t, i18n } = useTranslation()
  const language = i18n.language
  const notes = useNoteStore((s) => s.notes)
  const folders = useNoteStore((s) => s.folders)
  const unsaved = useNoteStore((s) => s.unsaved)
  const addNote = useNoteStore((s) => s.addNote)
  const updateNote = useNoteStore((s) => s.updateNote)
  const deleteNote = useNoteStore((s) => s.deleteNote)
  const restoreNote = useNoteStore((s) => s.restoreNote)
  const emptyTrash = useNoteStore((s) => s.emptyTrash)
  const addFolder = useNoteStore((s) => s.addFolder)
  const updateFolder = useNoteStore((s) => s.updateFolder)
  const deleteFolder = useNoteStore((s) => s.deleteFolder)

  const [scope, setScope] = useState<Scope>('all')
  const [selectedId, setSelectedId] = useState<string | null>(null)
  const [search, setSearch] = useState('')
  const [compact, setCompact] = useState(true)
  const [collapsed, setCollapsed] = useState(false)
  const [noteToDelete, setNoteToDelete] = useState<Note | null>(null)
  const [emptyTrashOpen, setEmptyTrashOpen] = useState(false)
  const [folderToDelete, setFolderToDelete] = useState<Folder | null>(null)
  const [newFolderOpen, setNewFolderOpen] = useState(false)
  const [newFolderName, setNewFolderName] = useState('')
  const [newFolderIcon, setNewFolderIcon] = useState(DEFAULT_ICON)
  const [editingFolder, setEditingFolder] = useState<Folder | null>(null)
  const [editName, setEditName] = useState('')
  const [editIcon, setEditIcon] = useState(DEFAULT_ICON)

  // A folder that went away without the user deleting it (its add failed)
  // is no place to look at or to make notes in any more.
  useEffect(() => {
    if (!isFixedScope(scope) && !folders.some((f) => f.id === scope)) setScope('all')
  }, [scope, folders])

  const inTrash = scope === 'trash'
  const currentFolder = isFixedScope(scope) ? null : scope
  const selected = useMemo(
    () => notes.find((n) => n.id === selectedId && n.deleted === inTrash) ?? null,
    [notes, selectedId, inTrash],
  )

  const displayTitle = useCallback(
    (n: Note) => (n.i18nKey ? t(`seed.notes.${n.i18nKey}.title`) : (n.title ?? '')),
    [t],
  )
  const displayContent = useCallback(
    (n: Note) => (n.i18nKey ? t(`seed.notes.${n.i18nKey}.content`) : (n.content ?? '')),
    [t],
  )

  const visible = useMemo(() => visibleNotes(notes, scope, search), [notes, scope, search])
  // Not stopped when the view closes: a quick visit to the tab still leaves
  // the texts ready for the next search.
  useEffect(() => {
    warmSearchTexts(notes)
  }, [notes])
  const counts = useMemo(() => scopeCounts(notes), [notes])
  const scopeTitle = (() => {
    if (scope === 'all') return t('notes.all_notes')
    if (scope === 'starred') return t('notes.tab_starred')
    if (scope === 'uncategorized') return t('notes.uncategorized')
    if (scope === 'trash') return t('notes.tab_trash')
    return folderName(folders, scope) ?? t('notes.all_notes')
  })()

  const createNote = () => {
    const stamp = new Date().toISOString()
    const note: Note = {
      id: newRecordId(),
      title: '',
      content: '',
      folderId: currentFolder,
      starred: scope === 'starred',
      pinned: false,
      tags: [],
      deleted: false,
      deletedAt: null,
      createdAt: stamp,
      updatedAt: stamp,
    }
    void addNote(note)
    setSelectedId(note.id)
  }

  const confirmNoteDelete = () => {
    if (!noteToDelete) return
    void deleteNote(noteToDelete.id, inTrash)
    if (noteToDelete.id === selectedId) setSelectedId(null)
    setNoteToDelete(null)
  }

  const submitNewFolder = () => {
    const name = newFolderName.trim()
    if (!name) return
    void addFolder({ id: newRecordId(), name, icon: newFolderIcon })
    setNewFolderName('')
    setNewFolderIcon(DEFAULT_ICON)
    setNewFolderOpen(false)
  }

  const openEditFolder = (f: Folder) => {
    setEditingFolder(f)
    setEditName(f.name)
    setEditIcon(f.icon)
  }
  const submitEditFolder = () => {
    if (!editingFolder) return
    const name = editName.trim()
    if (!name) return
    void updateFolder(editingFolder.id, { name, icon: editIcon })
    setEditingFolder(null)
    setEditName('')
    setEditIcon(DEFAULT_ICON)
  }

  const confirmFolderDelete = () => {
    if (!folderToDelete) return
    void deleteFolder(folderToDelete.id)
    if (scope === folderToDelete.id) setScope('all')
    setFolderToDelete(null)
  }

  const pinnedLabel = t('notes.pinned')
  const rows = useMemo(() => {
    const pinned = inTrash ? [] : visible.filter((n) => n.pinned)
    const unpinned = inTrash ? visible : visible.filter((n) => !n.pinned)
    const list: ListRow[] = []
    if (pinned.length > 0) list.push({ kind: 'section', key: '\u0000pinned', label: pinnedLabel })
    for (const note of pinned) list.push({ kind: 'note', key: note.id, note })
    if (pinned.length > 0 && unpinned.length > 0) list.push({ kind: 'divider', key: '\u0000divider' })
    for (const note of unpinned) list.push({ kind: 'note', key: note.id, note })
    return list
  }, [visible, inTrash, pinnedLabel])
  const untitled = t('notes.new_note_title')
  const noContent = t('notes.no_content')
  const deleteLabel = t('common.delete')

  const selectedKey = selected?.id
  const saveContent = useCallback(
    (content: string) => {
      if (selectedKey !== undefined) void updateNote(selectedKey, { content })
    },
    [selectedKey, updateNote],
  )

  // The long notes the list shows are read while the page is idle, so opening
  // one does not wait for its reading; the open one is left alone, since
  // each of its saves gives it another text.
  const readShownAhead = useCallback(
    (shownNotes: readonly Note[]) => readAheadWhenIdle(shownNotes.filter((n) => n.id !== selectedKey).map(displayContent)),
    [selectedKey, displayContent],
  )
  useEffect(() => stopReadingAhead, [])

  const selectNote = useCallback((id: string) => {
    setSelectedId(id)
    setCollapsed(false)
  }, [])
  const renderItem = (n: Note) => (
    <NoteItem
      note={n}
      active={n.id === selected?.id}
      compact={compact}
      title={displayTitle(n) || untitled}
      preview={compact ? '' : (n.i18nKey ? previewText(displayContent(n)) : notePreview(n)) || noContent}
      date={compact ? '' : dateText(n.updatedAt, language)}
      deleteLabel={deleteLabel}
      onSelect={selectNote}
      onDelete={setNoteToDelete}
    />
  )

  const scopeEntry = (value: Scope, label: string, count: number) => (
    <button key={value} type="button" className="menu-item" data-on={scope === value} onClick={() => setScope(value)}>
      <span>{label}</span>
      <span className="menu-count">{count}</span>
    </button>
  )

  const fontOfNote = editorFont(selected?.font)
  const selectedFolderName = selected ? folderName(folders, selected.folderId) : null

  return (
    <div className={`main notes-view${isFocusMode ? ' notes-focus' : ''}`}>
      {!isFocusMode && (
        <div className="toolbar">
          <h1>{t('notes.title')}</h1>
          <div className="spacer" />
          <label className="searchbox notes-search">
            <Icon name="search" size={15} />
            <input value={search} placeholder={t('notes.search')} onChange={(e) => setSearch(e.target.value)} />
          </label>
          {!inTrash && (
            <button type="button" className="btn btn-primary notes-add" onClick={createNote}>
              <Icon name="plus" size={15} />
              {t('common.add')}
            </button>
          )}
        </div>
      )}
      <div className="notes-split">
        {!isFocusMode && (
          <aside className={`notes-list-pane${compact ? ' compact' : ''}${collapsed ? ' collapsed' : ''}`}>
            <div className="notes-list-head">
              <MenuPopover
                width={216}
                button={(open, toggle) => (
                  <button type="button" className="scopebtn" aria-expanded={open} onClick={toggle}>
                    <span className="scopebtn-text">{scopeTitle}</span>
                    <Icon name="chevronDown" size={13} />
                  </button>
                )}
              >
                {scopeEntry('all', t('notes.all_notes'), counts.all)}
                {scopeEntry('starred', t('notes.tab_starred'), counts.starred)}
                {scopeEntry('uncategorized', t('notes.uncategorized'), counts.uncategorized)}
                <div className="menu-rule" />
                {folders.map((f) => (
                  <div
                    key={f.id}
                    className="menu-item menu-folder"
                    data-on={scope === f.id}
                    onClick={(e) => {
                      // Its edit and delete buttons open their dialogs instead.
                      if (!(e.target as Element).closest('.menu-act')) setScope(f.id)
                    }}
                  >
                    <span className="menu-folder-name">
                      <span className="menu-folder-icon">{f.icon}</span>
                      {f.name}
                    </span>
                    <span className="menu-count">{counts.folders[f.id] ?? 0}</span>
                    <span className="menu-folder-acts">
                      <button
                        type="button"
                        className="menu-act"
                        title={t('notes.edit_category')}
                        onClick={() => openEditFolder(f)}
                      >
                        <Icon name="edit" size={13} />
                      </button>
                      <button
                        type="button"
                        className="menu-act"
                        title={t('notes.delete_category')}
                        onClick={() => setFolderToDelete(f)}
                      >
                        <Icon name="trash" size={13} />
                      </button>
                    </span>
                  </div>
                ))}
                <button type="button" className="menu-item menu-add" onClick={() => setNewFolderOpen(true)}>
                  <span className="menu-folder-name">
                    <Icon name="plus" size={13} />
                    {t('notes.new_folder')}
                  </span>
                </button>
                <div className="menu-rule" />
                {scopeEntry('trash', t('notes.tab_trash'), counts.trash)}
              </MenuPopover>
              <div className="spacer" />
              <button
                type="button"
                className={`notes-ctl${compact ? ' on' : ''}`}
                title={t('notes.compact_mode')}
                aria-pressed={compact}
                onClick={() => setCompact((c) => !c)}
              >
                <Icon name="menu" size={15} />
              </button>
              <button type="button" className="notes-ctl" title={t('notes.collapse_list')} onClick={() => setCollapsed(true)}>
                <Icon name="chevronLeft" size={15} />
              </button>
              {inTrash && visible.length > 0 && (
                <button type="button" className="notes-empty-trash" onClick={() => setEmptyTrashOpen(true)}>
                  {t('notes.empty_trash')}
                </button>
              )}
            </div>
            <NoteList
              rows={rows}
              compact={compact}
              selectedKey={selected?.id}
              renderNote={renderItem}
              onShown={readShownAhead}
              empty={
                <div className="empty notes-list-empty">
                  <div className="ring">
                    <Icon name="note" size={22} />
                  </div>
                  <p>{t('notes.empty_desc')}</p>
                </div>
              }
            />
          </aside>
        )}
        <section className={`notes-editor-pane${collapsed && !isFocusMode ? ' list-hidden' : ''}`}>
          {collapsed && !isFocusMode && (
            <button type="button" className="notes-expand" title={t('notes.expand_list')} onClick={() => setCollapsed(false)}>
              <Icon name="chevronRight" size={15} />
            </button>
          )}
          {selected ? (
            <div className="notes-editor scroll" key={selected.id}>
              <div className="notes-editor-toolbar">
                {isFocusMode && (
                  <button type="button" className="notes-ctl" title={t('notes.exit_focus_mode')} onClick={onFocusModeToggle}>
                    <Icon name="chevronLeft" size={15} />
                  </button>
                )}
                <span className="eyebrow notes-eyebrow">{dateText(selected.updatedAt, language)}</span>
                {!inTrash && (
                  <>
                    <MenuPopover
                      width={176}
                      button={(_open, toggle) => (
                        <button type="button" className="folderchip" onClick={toggle}>
                          {selectedFolderName ?? t('notes.uncategorized')}
                          <Icon name="chevronDown" size={12} />
                        </button>
                      )}
                    >
                      <button
                        type="button"
                        className="menu-item"
                        data-on={selected.folderId == null}
                        onClick={() => void updateNote(selected.id, { folderId: null })}
                      >
                        {t('notes.uncategorized')}
                      </button>
                      {folders.length > 0 && <div className="menu-rule" />}
                      {folders.map((f) => (
                        <button
                          key={f.id}
                          type="button"
                          className="menu-item"
                          data-on={selected.folderId === f.id}
                          onClick={() => void updateNote(selected.id, { folderId: f.id })}
                        >
                          <span className="menu-folder-name">
                            <span className="menu-folder-icon">{f.icon}</span>
                            {f.name}
                          </span>
                        </button>
                      ))}
                    </MenuPopover>
                    <MenuPopover
                      width={150}
                      button={(_open, toggle) => (
                        <button type="button" className="folderchip" onClick={toggle}>
                          <span style={fontOfNote.stack ? { fontFamily: fontOfNote.stack } : undefined}>Aa</span>
                          {fontOfNote.label}
                          <Icon name="chevronDown" size={12} />
                        </button>
                      )}
                    >
                      {editorFonts.map((f) => (
                        <button
                          key={f.key}
                          type="button"
                          className="menu-item"
                          data-on={fontOfNote.key === f.key}
                          onClick={() => void updateNote(selected.id, { font: f.key })}
                        >
                          <span>{f.label}</span>
                          <span className="notes-font-sample" style={f.stack ? { fontFamily: f.stack } : undefined}>
                            Aa
                          </span>
                        </button>
                      ))}
                    </MenuPopover>
                  </>
                )}
                {unsaved[selected.id] && <span className="notes-unsaved">{t('notes.not_saved')}</span>}
                <div className="notes-editor-acts">
                {!inTrash ? (
                  <>
                    <button
                      type="button"
                      className={`notes-ctl${selected.pinned ? ' on' : ''}`}
                      title={t('notes.toggle_pin')}
                      aria-pressed={selected.pinned}
                      onClick={() => void updateNote(selected.id, { pinned: !selected.pinned })}
                    >
                      <Icon name="pin" size={15} fill={selected.pinned ? 'currentColor' : 'none'} />
                    </button>
                    <button
                      type="button"
                      className={`notes-ctl${selected.starred ? ' on' : ''}`}
                      title={t('notes.toggle_star')}
                      aria-pressed={selected.starred}
                      onClick={() => void updateNote(selected.id, { starred: !selected.starred })}
                    >
                      <Icon name="star" size={15} fill={selected.starred ? 'currentColor' : 'none'} />
                    </button>
                    <button type="button" className="notes-ctl" title={t('notes.focus_mode')} onClick={onFocusModeToggle}>
                      <Icon name="arrowRight" size={15} />
                    </button>
                  </>
                ) : (
                  <button
                    type="button"
                    className="notes-ctl"
                    title={t('notes.restore')}
                    onClick={() => void restoreNote(selected.id)}
                  >
                    <Icon name="reset" size={15} />
                  </button>
                )}
                <button
                  type="button"
                  className="notes-ctl notes-del"
                  title={inTrash ? t('notes.permanent_delete') : t('common.delete')}
                  onClick={() => setNoteToDelete(selected)}
                >
                  <Icon name="trash" size={15} />
                </button>
                </div>
              </div>
              <div className="notes-editor-body">
                <NoteTitle
                  value={displayTitle(selected)}
                  readOnly={inTrash}
                  placeholder={t('notes.new_note_title')}
                  fontStack={fontOfNote.stack}
                  onChange={(title) => void updateNote(selected.id, { title })}
                />
                <div className="notes-dates">
                  <span>
                    <b>{t('notes.created')}</b> {dateText(selected.createdAt, language)}
                  </span>
                  <span>
                    <b>{t('notes.updated')}</b> {dateText(selected.updatedAt, language)}
                  </span>
                </div>
                <RichTextEditor
                  html={displayContent(selected)}
                  font={selected.font}
                  placeholder={t('notes.editor_placeholder')}
                  readOnly={inTrash}
                  onChange={saveContent}
                />
              </div>
            </div>
          ) : (
            <div className="empty notes-editor-empty">
              <div className="ring">
                <Icon name="note" size={22} />
              </div>
              <p>{t('notes.empty_desc')}</p>
            </div>
          )}
        </section>
      </div>

      {noteToDelete && (
        <ConfirmDialog
          heading={inTrash ? t('notes.confirm_permanent_delete') : t('notes.confirm_delete')}
          title={displayTitle(noteToDelete) || t('notes.new_note_title')}
          onConfirm={confirmNoteDelete}
          onClose={() => setNoteToDelete(null)}
        />
      )}
      {emptyTrashOpen && (
        <ConfirmDialog
          heading={t('notes.confirm_empty_trash')}
          text={t('notes.empty_trash_warning')}
          onConfirm={() => {
            void emptyTrash()
            setEmptyTrashOpen(false)
          }}
          onClose={() => setEmptyTrashOpen(false)}
        />
      )}
      {folderToDelete && (
        <ConfirmDialog
          heading={t('notes.confirm_delete_folder')}
          title={`${folderToDelete.icon} ${folderToDelete.name}`}
          onConfirm={confirmFolderDelete}
          onClose={() => setFolderToDelete(null)}
        />
      )}
      {newFolderOpen && (
        <FolderDialog
          heading={t('notes.new_folder')}
          confirmLabel={t('common.add')}
          name={newFolderName}
          icon={newFolderIcon}
          onName={setNewFolderName}
          onIcon={setNewFolderIcon}
          onConfirm={submitNewFolder}
          onClose={() => setNewFolderOpen(false)}
        />
      )}
      {editingFolder && (
        <FolderDialog
          heading={t('notes.edit_category')}
          confirmLabel={t('common.save')}
          name={editName}
          icon={editIcon}
          onName={setEditName}
          onIcon={setEditIcon}
          onConfirm={submitEditFolder}
          onClose={() => setEditingFolder(null)}
        />
      )}
    </div>
  )
}

/** The title field; it keeps its own text while typing so the caret never jumps. */
function NoteTitle(props: {
  value: string
  readOnly: boolean
  placeholder: string
  fontStack: string
  onChange: (title: string) => void
}) {
  const [text, setText] = useState(props.value)
  const ref = useRef<HTMLInputElement>(null)
  useEffect(() => {
    if (document.activeElement !== ref.current) setText(props.value)
  }, [props.value])
  return (
    <input
      ref={ref}
      className="notes-title"
      value={text}
      readOnly={props.readOnly}
      placeholder={props.placeholder}
      style={props.fontStack ? { fontFamily: props.fontStack } : undefined}
      onChange={(e) => {
        setText(e.target.value)
        props.onChange(e.target.value)
      }}
    />
  )
}
