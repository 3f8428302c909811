// Opens the local service's console page in the system's Chromium, clicks "Device info" in the
// row of one device and waits for the answer to show the device's model name; then, when a
// shared folder is named, lists its files with the composer's findFiles and waits for one name.
//
//   node console.test.mjs CONSOLE_URL SERIAL EXPECTED_TEXT [SHARE_SERIAL FILE_NAME]
//
// The browser is headless, without its sandbox (tests run as root) and without any background
// networking; every request of the page that is not for the console itself is refused, and
// names other than localhost and 127.0.0.1 do not resolve, so nothing leaves the machine.
import { chromium } from 'playwright-core';

const [consoleUrl, serial, expected, shareSerial, shareFile] = process.argv.slice(2);
if (!consoleUrl || !serial || !expected) {
  console.error('usage: node console.test.mjs CONSOLE_URL SERIAL EXPECTED_TEXT [SHARE_SERIAL FILE_NAME]');
  process.exit(2);
}
const origin = new URL(consoleUrl);
if (origin.hostname !== '127.0.0.1') {
  console.error(`the console must be on 127.0.0.1, not ${origin.hostname}`);
  process.exit(2);
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-domain-reliability',
    '--disable-sync',
    '--no-pings',
    '--no-first-run',
    '--disable-client-side-phishing-detection',
    '--disable-features=OptimizationHints,MediaRouter,Translate,AutofillServerCommunication,CertificateTransparencyComponentUpdater',
    '--proxy-server=direct://',
    '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1',
  ],
});

let failed = false;
try {
  const page = await browser.newPage();
  await page.route('**/*', (route) =>
    new URL(route.request().url()).host === origin.host ? route.continue() : route.abort());
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));

  await page.goto(consoleUrl);
  await page.locator('#link.on').waitFor({ timeout: 15000 }); // the live feed is open
  const row = page.locator(`tr[data-serial="${serial}"]`);
  await row.getByRole('button', { name: 'Device info', exact: true }).click();

  const ask = page.locator('#asks tbody tr').filter({ hasText: expected }).first();
  await ask.waitFor({ timeout: 30000 });
  const cells = await ask.locator('td').allTextContents();
  console.log(`answer row: ${cells.join(' | ')}`);
  if (cells[3] !== 'answered') throw new Error(`the Ask is "${cells[3]}", not answered`);
  if (!/^\d+ ms$/.test(cells[5])) throw new Error(`no round-trip time: "${cells[5]}"`);
  if (!cells[2].includes('cmd 0x5a')) throw new Error(`not a device information request: "${cells[2]}"`);

  if (shareSerial) {
    await page.locator(`tr[data-serial="${shareSerial}"]`).getByRole('button', { name: 'File command…' }).click();
    if (await page.locator('#ask-device').inputValue() !== shareSerial) throw new Error('the composer did not take the folder');
    if (await page.locator('#ask-kind').inputValue() !== 'findFiles') throw new Error('the composer is not on findFiles');
    await page.locator('#ask-ext').fill('xml');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    const listing = page.locator('#asks tbody tr').filter({ hasText: shareFile }).first();
    await listing.waitFor({ timeout: 30000 });
    const listed = await listing.locator('td').allTextContents();
    console.log(`listing row: ${listed.join(' | ')}`);
    if (!listed[2].startsWith('findFiles')) throw new Error(`not a findFiles request: "${listed[2]}"`);
  }
  if (pageErrors.length) throw new Error(`errors in the page: ${pageErrors.join('; ')}`);
} catch (error) {
  console.error(String(error));
  failed = true;
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
