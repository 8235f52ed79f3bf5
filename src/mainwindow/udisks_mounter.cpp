/*
 * Mounts and unmounts disks by calling UDisks2 over D-Bus. Each request takes two calls: ObjectFor
 * turns the device node into the service's object path, then Mount or Unmount is called on that
 * object. Both go through Call, which blocks until a reply or an error is there. Failures come
 * back as a result value with a text for the operator.
 */
#include "mainwindow/udisks_mounter.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QThread>
#include <QVariantMap>

namespace vintrel::mainwindow {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManager = "org.freedesktop.UDisks2.Manager";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";

// The reason the service gives, as the operator should read it.
std::string Reason(const QDBusMessage& reply) {
  // Some errors carry no message text; the D-Bus error name then stands in for it.
  const QString message = reply.errorMessage().trimmed();
  return (message.isEmpty() ? reply.errorName() : message).toStdString();
}

// An object that has no file system interface: nothing on it to mount.
bool NoFileSystem(const QDBusMessage& reply) {
  // Any of these three names means the call found no such interface or object. Other errors, such
  // as a refused authorisation, remain failures.
  const QString name = reply.errorName();
  return name == "org.freedesktop.DBus.Error.UnknownMethod" ||
         name == "org.freedesktop.DBus.Error.UnknownInterface" ||
         name == "org.freedesktop.DBus.Error.UnknownObject";
}

}  // namespace

UDisksMounter::UDisksMounter(QDBusConnection bus) : bus_(std::move(bus)) {
  qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

QDBusMessage UDisksMounter::Call(const QDBusMessage& call) {
  QDBusPendingCall pending = bus_.asyncCall(call, kCallTimeoutMs);
  // A worker thread (a walk that mounts the disk it reads) simply waits; the window's thread
  // keeps painting meanwhile.
  const QCoreApplication* app = QCoreApplication::instance();
  // Without an application, or off its thread, there are no windows to keep painting, so a plain
  // blocking wait will do.
  if (!app || QThread::currentThread() != app->thread()) {
    pending.waitForFinished();
    return pending.reply();
  }
  if (!pending.isFinished()) {
    QDBusPendingCallWatcher watcher(pending);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // The reply can arrive while the watcher is being set up, so the state is asked again before
    // waiting. Timers and paints still run inside the loop; clicks and keys are held back until
    // after it.
    if (!pending.isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return pending.reply();
}

QString UDisksMounter::ObjectFor(const std::string& device, std::string& error) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kManagerPath, kManager, "ResolveDevice");
  const QVariantMap spec{{"path", QString::fromStdString(device)}};
  // ResolveDevice takes two maps, the device to look for and the options; the empty second one
  // must be sent too.
  call << spec << QVariantMap();
  const QDBusMessage reply = Call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    error = Reason(reply);
    return {};
  }
  const QList<QDBusObjectPath> objects =
      reply.arguments().isEmpty() ? QList<QDBusObjectPath>()
                                  : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first());
  // An unknown device can come back as a successful reply with an empty list, which has no error
  // text of its own.
  if (objects.isEmpty()) {
    error = "The disk service does not know " + device + ".";
    return {};
  }
  return objects.first().path();
}

bool UDisksMounter::Unmount(const std::string& device, std::string& error) {
  const QString object = ObjectFor(device, error);
  // ObjectFor has already set the error.
  if (object.isEmpty()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, object, kFilesystem, "Unmount");
  call << QVariantMap();
  const QDBusMessage reply = Call(call);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  error = Reason(reply);
  return false;
}

volumes::MountResult UDisksMounter::Mount(const std::string& device, std::string& mountPoint,
                                          std::string& error) {
  return MountWith(device, {}, mountPoint, error);
}

volumes::MountResult UDisksMounter::MountReadOnly(const std::string& device,
                                                  std::string& mountPoint, std::string& error) {
  // The service reads the mount options from a string under the key "options"; Mount sends an
  // empty map and so gets the service's defaults.
  return MountWith(device, {{"options", QString("ro")}}, mountPoint, error);
}

volumes::MountResult UDisksMounter::MountWith(const std::string& device, const QVariantMap& options,
                                              std::string& mountPoint, std::string& error) {
  const QString object = ObjectFor(device, error);
  if (object.isEmpty()) return volumes::MountResult::kFailed;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, object, kFilesystem, "Mount");
  call << options;
  const QDBusMessage reply = Call(call);
  if (reply.type() == QDBusMessage::ReplyMessage) {
    // A reply without arguments still counts as mounted and leaves mountPoint as the caller passed
    // it.
    if (!reply.arguments().isEmpty())
      mountPoint = reply.arguments().first().toString().toStdString();
    return volumes::MountResult::kMounted;
  }
  // Here error stays untouched, so callers must go by the result: a disk without a file system
  // resolves to an object, its Mount call fails with UnknownMethod, say, and the answer is
  // kNoFileSystem, not kFailed.
  if (NoFileSystem(reply)) return volumes::MountResult::kNoFileSystem;
  error = Reason(reply);
  return volumes::MountResult::kFailed;
}

}  // namespace vintrel::mainwindow
