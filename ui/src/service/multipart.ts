// multipart/form-data encoding: the HTTP facility sends the body as given, so the page builds the
// form. A file's content stays what it is (a picked path, a dropped file) and is never copied.
import type { BodyPart } from '../bridge';

export type FormPart =
  | { name: string; value: string }
  | { name: string; fileName: string; contentType: string; content: { path: string } | Blob };

// Quotes and line breaks in names are escaped the way browsers do, so a file name cannot end
// the header early or add a header of its own.
function quoted(text: string): string {
  return text.replace(/"/g, '%22').replace(/\r/g, '%0D').replace(/\n/g, '%0A');
}

function newBoundary(): string {
  const random = crypto.getRandomValues(new Uint8Array(12));
  return `----QueltoFormBoundary${Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

export function encodeMultipart(parts: FormPart[]): { body: BodyPart[]; contentType: string } {
  const boundary = newBoundary();
  const body: BodyPart[] = [];
  let text = '';
  for (const part of parts) {
    text += `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(part.name)}"`;
    if ('content' in part) {
      text += `; filename="${quoted(part.fileName)}"\r\nContent-Type: ${part.contentType}\r\n\r\n`;
      body.push(text, part.content);
      text = '\r\n';
    } else {
      text += `\r\n\r\n${part.value}\r\n`;
    }
  }
  body.push(`${text}--${boundary}--\r\n`);
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}
