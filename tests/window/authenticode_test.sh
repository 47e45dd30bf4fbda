#!/usr/bin/env bash
# Signs the Windows program with Authenticode as docs/vendor.md tells the
# vendor to, with a throwaway certificate authority and code-signing
# certificate made here by openssl, and checks the signature with
# osslsigncode: it verifies against that authority, and fails against
# another authority and after one byte of the signed program changed.
# Exits 77 (skipped, with the reason) where openssl or osslsigncode is
# missing.
#
#   authenticode_test.sh PROGRAM.exe WORK_DIR
set -euo pipefail
program=$(realpath -- "$1")
work=$2

for tool in openssl osslsigncode; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/setup.sh installs it)"
    exit 77
  fi
done
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

rm -rf -- "$work"
mkdir -p -- "$work"
cd -- "$work"
# authority NAME: a self-signed certificate authority, NAME.pem and NAME.key.
authority() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 \
    -subj "/CN=Throwaway $1" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign" 2>/dev/null
}
authority ca
authority other-ca
# A code-signing certificate that the authority issues, as a vendor buys one.
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=Throwaway code signer" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
  extendedKeyUsage=codeSigning >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile signer.ext -out signer.pem 2>/dev/null
# The vendor's step, with the certificate and key in one PKCS#12 file.
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
  -passout pass:throwaway -out signer.pfx
osslsigncode sign -pkcs12 signer.pfx -pass throwaway -n "Moltaro 在线升级" -h sha256 \
  -in "$program" -out signed.exe >sign.log 2>&1 || fail "signing failed: $(cat sign.log)"

verify() { osslsigncode verify -CAfile "$1" -in "$2" >"verify-$3.log" 2>&1; }
verify ca.pem signed.exe ok || fail "the signature does not verify: $(cat verify-ok.log)"
grep -q "Signature verification: ok" verify-ok.log || fail "no verified signature: $(cat verify-ok.log)"
if verify other-ca.pem signed.exe other; then
  fail "the signature verifies against another authority"
fi
cp signed.exe tampered.exe
# One byte of the program's code, well past the headers the signature skips.
printf 'X' | dd of=tampered.exe bs=1 seek=8192 conv=notrunc 2>/dev/null
if verify ca.pem tampered.exe tampered; then
  fail "a changed program still verifies"
fi
echo "signed and verified: $work/signed.exe"
