// A custom alarm is the user's own file carried as a data URL. Anything else
// in that field (a web or file address from an older or edited backup)
// counts as no custom sound, so an alarm never fetches from the network or
// touches a local file.
export function isAudioDataUrl(url: unknown): url is string {
  return typeof url === 'string' && /^data:audio\/[^,]*,/i.test(url)
}
