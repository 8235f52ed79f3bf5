#pragma once
// Mounting and unmounting through the desktop's disk service (UDisks2 on the system bus), which
// asks for its own authorisation: the program never mounts by itself and never needs root.

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include "volumes/volumes.h"

class QDBusMessage;

namespace vintrel::mainwindow {

class UDisksMounter : public volumes::Mounter {
 public:
  // The service on `bus`; the application's is the system bus.
  explicit UDisksMounter(QDBusConnection bus);

  bool Unmount(const std::string& device, std::string& error) override;
  volumes::MountResult Mount(const std::string& device, std::string& mountPoint,
                             std::string& error) override;
  // Filesystem.Mount with the mount option "ro".
  volumes::MountResult MountReadOnly(const std::string& device, std::string& mountPoint,
                                     std::string& error) override;

  // How long a call may take, authorisation included.
  static constexpr int kCallTimeoutMs = 180'000;

 private:
  // The service's object for a device node; empty, with `error` set, when it has none.
  QString ObjectFor(const std::string& device, std::string& error);
  volumes::MountResult MountWith(const std::string& device, const QVariantMap& options,
                                 std::string& mountPoint, std::string& error);
  // Sends the call and waits for its reply; on the window's thread the windows keep painting and
  // take no input meanwhile.
  QDBusMessage Call(const QDBusMessage& call);

  QDBusConnection bus_;
};

}  // namespace vintrel::mainwindow
