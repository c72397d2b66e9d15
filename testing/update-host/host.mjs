// The update host for browser tests: starts host.py on a free port and publishes releases on it, signed by
// the real minisign tool with a key made for this host (the trusted comment names the version and the file).
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';

const script = join(dirname(fileURLToPath(import.meta.url)), 'host.py');
const platformKey = `linux-${{ x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch}`;
const executables = ['lumetra', 'lumetra-core', 'lumetra-view', 'lumetra-clipboard-keeper'];

/** The built application copied into DIR as an installation that may replace itself, at `version`. */
export function writeInstalledCopy(dir, version) {
  mkdirSync(join(dir, 'bin'), { recursive: true });
  for (const exe of executables) copyFileSync(join(process.env.LUMETRA_BINARY_DIR, 'bin', exe), join(dir, 'bin', exe));
  writeFileSync(join(dir, '.lumetra-app'), '');
  writeFileSync(join(dir, 'VERSION'), version);
  return join(dir, 'bin', 'lumetra');
}

export async function startUpdateHost(root) {
  const www = join(root, 'www');
  mkdirSync(join(root, 'keys'), { recursive: true });
  mkdirSync(www, { recursive: true });
  const pub = join(root, 'keys', 'update.pub');
  const key = join(root, 'keys', 'update.key');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' });
  const child = spawn('python3', [script, '--root', www, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`update host exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;

  return {
    base,
    publicKey: readFileSync(pub).toString('base64'),
    manifestUrl: (name) => `${base}/${name}/latest.json`,
    /**
     * An installation of `version` packed and signed; `truncated` makes its download break off, `signedVersion`
     * is the version the signature names, `symlinkedCore` makes bin/lumetra-core a link to /bin/true.
     */
    publish(name, { version, notes = '', truncated = false, signedVersion = version, symlinkedCore = false }) {
      const stage = join(root, 'stage', name);
      rmSync(stage, { recursive: true, force: true });
      mkdirSync(join(stage, 'bin'), { recursive: true });
      writeFileSync(join(stage, '.lumetra-app'), '');
      writeFileSync(join(stage, 'VERSION'), signedVersion);
      for (const exe of executables) {
        if (symlinkedCore && exe === 'lumetra-core') {
          symlinkSync('/bin/true', join(stage, 'bin', exe));
          continue;
        }
        writeFileSync(join(stage, 'bin', exe), '#!/bin/sh\nexit 0\n');
        chmodSync(join(stage, 'bin', exe), 0o755);
      }
      writeFileSync(join(stage, 'filler.txt'), randomBytes(300000));
      mkdirSync(join(www, name), { recursive: true });
      const archive = join(www, name, 'lumetra.tar.gz');
      execFileSync('tar', ['-czf', archive, '-C', stage, '.']);
      const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:lumetra.tar.gz\tversion:${signedVersion}`;
      execFileSync('minisign', ['-S', '-s', key, '-m', archive, '-x', `${archive}.minisig`, '-t', comment], { stdio: 'ignore' });
      const path = `/${name}/lumetra.tar.gz`;
      const manifest = {
        version,
        notes,
        pub_date: '2026-12-01T10:00:00Z',
        platforms: {
          [platformKey]: { url: `${base}${truncated ? '/_truncated' : ''}${path}`, signature: readFileSync(`${archive}.minisig`).toString('base64') },
        },
      };
      writeFileSync(join(www, name, 'latest.json'), JSON.stringify(manifest));
      return `${base}/${name}/latest.json`;
    },
    async requests() {
      return (await (await fetch(`${base}/_control/requests`)).json()).requests;
    },
    stop: () => child.kill('SIGTERM'),
  };
}
