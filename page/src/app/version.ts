import { version } from '../../package.json'

/** The page build's version, shown on the welcome screen and in About. */
export const APP_VERSION: string = version
export const VERSION_LABEL = `Beta ${APP_VERSION}`
