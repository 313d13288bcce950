// Help pages are the service's HTML: shown without scripts, event handlers, frames or styles.
// Loaded with the first help page only.
import DOMPurify from 'dompurify';

export function sanitize(html: string): string {
  return DOMPurify.sanitize(html, { FORBID_ATTR: ['style'], FORBID_TAGS: ['style', 'form', 'input'] });
}
