// Page logging lives with the bridge, whose command it writes through; kept here for the pages that import it.
export { log, type Level } from './bridge';
