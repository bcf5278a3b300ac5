# Authenticode signatures with the maintainer's key, for tools/release.sh
# (sourced; bash). The key never comes from the clone: the environment names
# it.
#   VIRELO_SIGNING_KEY            the key with its certificate (and the chain's
#                                 other certificates, if any): a PKCS#12 file
#                                 (.p12, .pfx), or a PEM file holding both
#   VIRELO_SIGNING_PASSWORD_FILE  a file whose first line is the key's password;
#                                 without it, the password is asked for at the
#                                 terminal, unless the key has none
#   VIRELO_TIMESTAMP_URL          an RFC 3161 time-stamp server (optional): the
#                                 signature then stays valid after the
#                                 certificate expires, but is made anew each
#                                 time
#
#   signing_open            checks that the key opens, and takes its password
#   signing_sign IN OUT T   signs IN into OUT (SHA-256, the program's name,
#                           signing time T in seconds since 1970)
#   signing_verify FILE     checks FILE's signature against the key's own
#                           certificates and the system's
#
# The password stays in this shell: openssl and osslsigncode read it from a
# file descriptor, so that it is in no process's arguments, environment or
# log.

signing_key=""
signing_kind=""
signing_password=""
signing_has_password=0
signing_certs=""

signing_fail() {
    echo "signing: $*" >&2
    return 1
}

# Whether the key opens with $1 as its password (for a PEM key without one,
# with any); what openssl said goes to signing_error.
signing_try() {
    if [ "$signing_kind" = pkcs12 ]; then
        signing_error=$(openssl pkcs12 -in "$signing_key" -noout -passin fd:3 3<<<"$1" 2>&1)
    else
        signing_error=$(openssl pkey -in "$signing_key" -noout -passin fd:3 3<<<"$1" 2>&1)
    fi
}

signing_open() {
    signing_key=${VIRELO_SIGNING_KEY:-}
    [ -n "$signing_key" ] || signing_fail "VIRELO_SIGNING_KEY names no key" || return 1
    if [ ! -f "$signing_key" ] || [ ! -r "$signing_key" ]; then
        signing_fail "the key VIRELO_SIGNING_KEY names, $signing_key, is not a file this user can read"
        return 1
    fi
    signing_key=$(realpath -- "$signing_key")
    if grep -q -e '-----BEGIN' "$signing_key"; then
        signing_kind=pem
    else
        signing_kind=pkcs12
    fi

    local file=${VIRELO_SIGNING_PASSWORD_FILE:-}
    if [ -n "$file" ]; then
        if [ ! -f "$file" ] || [ ! -r "$file" ]; then
            signing_fail "the password file VIRELO_SIGNING_PASSWORD_FILE names, $file, is not a file this user can read"
            return 1
        fi
        IFS= read -r signing_password <"$file" || [ -n "$signing_password" ] || true
        signing_has_password=1
    elif signing_try ""; then
        signing_has_password=0
    elif [ -t 0 ]; then
        IFS= read -r -s -p "Password of $signing_key: " signing_password
        echo >&2
        signing_has_password=1
    else
        signing_fail "the key $signing_key needs its password: name a file that holds it in VIRELO_SIGNING_PASSWORD_FILE"
        return 1
    fi
    if ! signing_try "$signing_password"; then
        signing_fail "the key $signing_key does not open with the password given${file:+ in $file} (a wrong password, or not a PKCS#12 or PEM key); openssl said: $(head -n 1 <<<"$signing_error")"
        return 1
    fi

    # The certificates are public: they stay in a file for the checks.
    signing_certs=$(mktemp -t virelo-signing-certs.XXXXXX)
    local error
    if [ "$signing_kind" = pkcs12 ]; then
        error=$(openssl pkcs12 -in "$signing_key" -nokeys -passin fd:3 -out "$signing_certs" 3<<<"$signing_password" 2>&1)
    else
        error=$(openssl crl2pkcs7 -nocrl -certfile "$signing_key" 2>&1 |
            openssl pkcs7 -print_certs -out "$signing_certs" 2>&1)
    fi
    if ! grep -q -e '-----BEGIN CERTIFICATE' "$signing_certs"; then
        signing_fail "the key $signing_key holds no certificate${error:+: $error}"
        return 1
    fi
    echo "signing: $(openssl x509 -in "$signing_certs" -noout -subject), $(openssl x509 -in "$signing_certs" -noout -enddate)"
}

signing_sign() {
    local in=$1 out=$2 time=$3
    local args=(sign -h sha256 -n "Virelo Setting" -time "$time")
    if [ "$signing_kind" = pkcs12 ]; then
        args+=(-pkcs12 "$signing_key")
    else
        args+=(-certs "$signing_key" -key "$signing_key")
    fi
    [ $signing_has_password -eq 0 ] || args+=(-readpass /dev/fd/3)
    [ -z "${VIRELO_TIMESTAMP_URL:-}" ] || args+=(-ts "$VIRELO_TIMESTAMP_URL")
    rm -f -- "$out"
    local said
    if ! said=$(osslsigncode "${args[@]}" -in "$in" -out "$out" 3<<<"$signing_password" 2>&1); then
        rm -f -- "$out"
        signing_fail "osslsigncode could not sign $in: $said"
        return 1
    fi
}

signing_verify() {
    local trusted said
    trusted=$(mktemp -t virelo-signing-trust.XXXXXX)
    cat "$signing_certs" >"$trusted"
    [ ! -f /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt >>"$trusted"
    if ! said=$(osslsigncode verify -CAfile "$trusted" -in "$1" 2>&1); then
        rm -f "$trusted"
        signing_fail "the signature of $1 does not verify: $(grep -i -E 'fail|mismatch|error' <<<"$said" | head -n 3)"
        return 1
    fi
    rm -f "$trusted"
}

signing_close() {
    signing_password=""
    [ -z "$signing_certs" ] || rm -f "$signing_certs"
    signing_certs=""
}
