#pragma once

#include <QByteArray>
#include <QString>

#include "Expected.h"
#include "updater/UpdateError.h"

// The checks and the unpacking of a downloaded update archive ("Orvane-<version>-linux-<arch>.tar.xz" with its
// detached Ed25519 signature beside it), before anything of it is used.
//
// Thread rule: pure functions of their arguments and the files they name; any thread. unpack() changes the
// process's working folder while it runs (see there), so two unpacks never run at once.
namespace UpdatePackage
{

/// The length of a raw Ed25519 public key, the form the build setting holds (base64).
constexpr int kPublicKeyBytes = 32;

/// Whether `signaturePath` holds a valid Ed25519 signature of the exact bytes of `archivePath` by `publicKey`
/// (32 raw bytes). An empty key (a build without one), a missing or unreadable signature and a wrong one all fail
/// with signatureFailed.
Expected<void, UpdateError> verifySignature(
    const QString& archivePath, const QString& signaturePath, const QByteArray& publicKey);

/// Unpacks `archivePath` into `folder` (an empty private folder) and returns the path of the archive's one top
/// folder. Refused with unpackFailed: entries that climb out ("../") or are absolute, hard links, devices, fifos
/// and sockets, set-id bits, symbolic links that lead out of the tree (by their text, and once unpacked, followed
/// to their end: a link that leads nowhere is refused too), and more than one top folder. What was written before a
/// refusal stays in `folder` for the caller to remove.
Expected<QString, UpdateError> unpack(const QString& archivePath, const QString& folder);

/// Whether the unpacked top folder holds an executable "bin/orvane" (noAppInArchive), a "VERSION" file whose text
/// is `version`, and the marker that makes it Orvane's own folder (UpdateInstallFolder::checkOwnFolder) (both
/// unpackFailed).
Expected<void, UpdateError> checkLayout(const QString& topFolder, const QString& version);

/// The whole check of a downloaded archive before it is used: its signature ("<archive>.sig" beside it, by
/// `publicKey`) first, so that nothing of an unverified archive is unpacked; then unpack() into `folder` and
/// checkLayout() for `version`. Returns the unpacked top folder.
Expected<QString, UpdateError> unpackVerified(
    const QString& archivePath, const QByteArray& publicKey, const QString& version, const QString& folder);

} // namespace UpdatePackage
