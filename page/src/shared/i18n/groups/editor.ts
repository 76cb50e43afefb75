// The rich-text editor's own texts. Its hover titles read the same in both
// languages.
const titles = {
  font_size: 'Font size',
  text_color: 'Text color',
  auto: 'Auto',
  bold: 'Bold (Ctrl+B)',
  italic: 'Italic (Ctrl+I)',
  heading: 'Heading',
  subheading: 'Subheading',
  bulleted_list: 'Bulleted list',
  numbered_list: 'Numbered list',
  checklist: 'Checklist',
  quote: 'Quote',
  highlight: 'Highlight',
  align_left: 'Align left',
  align_center: 'Align center',
  align_right: 'Align right',
}

export const en = { editor: { ...titles, placeholder: 'Start writing…' } }
export const ko = { editor: { ...titles, placeholder: 'Start writing…' } }
