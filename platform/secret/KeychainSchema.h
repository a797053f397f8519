#pragma once

#include <libsecret/secret.h>

// The libsecret schema of the key store's items: found by their "service" and "account" attributes alone,
// whatever schema name another tool stored them under.
const SecretSchema* keychainSchema();
