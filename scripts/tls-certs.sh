#!/usr/bin/env bash
# Throwaway TLS certificates for a test broker (openssl), never for production use.
#
#   scripts/tls-certs.sh ca DIR NAME
#       a certificate authority: DIR/NAME.pem (certificate) and DIR/NAME.key
#   scripts/tls-certs.sh cert DIR CA NAME [--ip ADDR] [--dns NAME] [--cn CN] [--expired] [--client]
#       a certificate signed by authority DIR/CA: DIR/NAME.pem and DIR/NAME.key. --ip and
#       --dns (repeatable) are its subject alternative names; --cn its common name (the
#       first name given, unless set); --expired makes it valid only for a day in 2020;
#       --client makes it a client certificate (the CN is the user name for EXTERNAL).
#
# Keys are RSA 2048 and written mode 600, certificates mode 600 as well (they name the
# test's users); DIR is created mode 700. Nothing is printed but errors.
set -euo pipefail

die() {
  echo "tls-certs.sh: $*" >&2
  exit 1
}

command -v openssl >/dev/null || die "openssl is not installed; run scripts/install-deps.sh as root"

cmd_ca() {
  [ $# -eq 2 ] || die "usage: ca DIR NAME"
  local dir=$1 name=$2
  mkdir -p "$dir" && chmod 700 "$dir"
  (
    umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=orvell test CA $name" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$dir/$name.key" -out "$dir/$name.pem" 2>"$dir/$name.log" ||
      { cat "$dir/$name.log" >&2; die "could not make the authority $name"; }
    rm -f "$dir/$name.log"
  )
}

cmd_cert() {
  [ $# -ge 3 ] || die "usage: cert DIR CA NAME [options]"
  local dir=$1 ca=$2 name=$3 cn="" san="" expired="" usage="serverAuth"
  shift 3
  while [ $# -gt 0 ]; do
    case "$1" in
      --ip) san+="${san:+,}IP:$2"; [ -n "$cn" ] || cn=$2; shift 2 ;;
      --dns) san+="${san:+,}DNS:$2"; [ -n "$cn" ] || cn=$2; shift 2 ;;
      --cn) cn=$2; shift 2 ;;
      --expired) expired=yes; shift ;;
      --client) usage="clientAuth"; shift ;;
      *) die "cert: unknown option $1" ;;
    esac
  done
  [ -n "$cn" ] || die "cert: give --ip, --dns or --cn"
  [ -f "$dir/$ca.pem" ] && [ -f "$dir/$ca.key" ] || die "cert: no authority $dir/$ca"
  local work
  work=$(mktemp -d "$dir/.work.XXXXXX")
  (
    umask 077
    {
      echo "basicConstraints=CA:FALSE"
      echo "keyUsage=critical,digitalSignature,keyEncipherment"
      echo "extendedKeyUsage=$usage"
      [ -z "$san" ] || echo "subjectAltName=$san"
    } >"$work/ext.cnf"
    openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$cn" -keyout "$dir/$name.key" -out "$work/req.csr" \
      2>"$work/log" || { cat "$work/log" >&2; exit 1; }
    if [ -z "$expired" ]; then
      openssl x509 -req -in "$work/req.csr" -CA "$dir/$ca.pem" -CAkey "$dir/$ca.key" -set_serial "0x$(openssl rand -hex 8)" \
        -days 30 -sha256 -extfile "$work/ext.cnf" -out "$dir/$name.pem" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
    else
      # `openssl ca` is the one command that takes explicit dates.
      : >"$work/index.txt"
      cat >"$work/ca.cnf" <<EOF
[ca]
default_ca = expired
[expired]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
EOF
      openssl rand -hex 8 >"$work/serial"
      openssl ca -batch -notext -config "$work/ca.cnf" -cert "$dir/$ca.pem" -keyfile "$dir/$ca.key" \
        -in "$work/req.csr" -out "$dir/$name.pem" -startdate 20200101000000Z -enddate 20200102000000Z \
        -extfile "$work/ext.cnf" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
    fi
    chmod 600 "$dir/$name.pem" "$dir/$name.key"
  ) || { rm -rf "$work"; die "could not make the certificate $name"; }
  rm -rf "$work"
}

case "${1:-}" in
  ca) shift; cmd_ca "$@" ;;
  cert) shift; cmd_cert "$@" ;;
  *) sed -n '2,14p' "$0" >&2; exit 2 ;;
esac
