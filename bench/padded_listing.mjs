// What the page figures that measure one large answer share: the listing answer padded to its
// size, and the end of a measurement.

const MIB = 1 << 20;

/**
 * Answers `listing` (an object) padded to exactly `mib` MiB with a member the page does not read,
 * announced with its length and sent in 1 MiB pieces as the client takes them.
 */
export function sendListing(response, listing, mib) {
  const head = JSON.stringify(listing);
  const open = `${head.slice(0, -1)},"padding":"`;
  const close = '"}';
  const total = mib * MIB;
  response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': String(total) });
  response.on('error', () => {});
  response.write(open);
  const piece = 'x'.repeat(MIB);
  let left = total - open.length - close.length;
  const more = () => {
    while (left > 0) {
      // A client that cancelled the request takes no more.
      if (response.destroyed) return;
      const chunk = left >= MIB ? piece : piece.slice(0, left);
      left -= chunk.length;
      if (!response.write(chunk)) return response.once('drain', more);
    }
    response.end(close);
  };
  more();
}

/** Stops the program, the script's service and the home, whichever of them were started. */
export async function stopAll({ program, service, home }) {
  await program?.stop().catch(() => {});
  service?.closeAllConnections();
  service?.close();
  await home?.remove();
}
