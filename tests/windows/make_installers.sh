#!/usr/bin/env bash
# Signed installers for the updater's tests under wine, made on the Linux side with openssl and
# osslsigncode: make_installers.sh OUT_DIR PROGRAM.exe. Writes ca.pem, and copies of the
# program: publisher.exe (signed for "Tavik" under ca.pem), lookalike.exe ("Tavik Evil"),
# otherca.exe ("Tavik" under another CA), tampered.exe (publisher.exe with one byte changed)
# and unsigned.exe.
set -euo pipefail
out=$1
program=$2
rm -rf "$out"
mkdir -p "$out"
cd "$out"
ca() { openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3 -subj "/CN=$2" \
         -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null; }
leaf() { openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null &&
         openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -out "$1.pem" -days 3 \
           -extfile ext.cnf 2>/dev/null; }
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > ext.cnf
ca ca "Updater Test Root"
ca other-ca "Other Root"
leaf publisher "/O=Tavik Org/CN=Tavik" ca
leaf lookalike "/O=Tavik Org/CN=Tavik Evil" ca
leaf otherca "/O=Tavik Org/CN=Tavik" other-ca
for who in publisher lookalike otherca; do
  # The chain goes with the signature, so the verifier can reach the root.
  cat "$who.pem" "$(if [ $who = otherca ]; then echo other-ca; else echo ca; fi).pem" > "$who-chain.pem"
  osslsigncode sign -certs "$who-chain.pem" -key "$who.key" -in "$program" -out "$who.exe" >/dev/null
done
cp "$program" unsigned.exe
cp publisher.exe tampered.exe
# One byte of the code, well inside the signed part.
printf '\x90' | dd of=tampered.exe bs=1 seek=4096 conv=notrunc status=none
