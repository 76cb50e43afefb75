/** The page build's version, shown on the welcome screen and in About. */
export const APP_VERSION = '0.9.0'
export const VERSION_LABEL = `Beta ${APP_VERSION}`
