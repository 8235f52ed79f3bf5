// A stand-in for the system's disk service on a private bus, for the mounter's tests: the
// manager resolves a device node to its block object; Filesystem.Mount and Unmount act on a fake
// mount table, refuse where told to, and are written to a log one line a call, a mount with its
// mount options. A mount answers /media/op/NAME, or the folder of point= (which the test fills).
//
//   udisks_mock ADDRESS MOUNTINFO LOG [refuse=DEVICE=REASON]... [nofs=DEVICE]... [point=DIR]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kRoot = "/org/freedesktop/UDisks2";
constexpr const char* kBlockPrefix = "/org/freedesktop/UDisks2/block_devices/";

// One object answers for the whole tree below the root, telling the manager from the block devices
// by path. A device has to be resolved first, since that is what ties its object name to its node.
class DiskService : public QDBusVirtualObject {
 public:
  QString mountinfo, log, point;
  QMap<QString, QString> refusals;  // device -> reason
  QSet<QString> withoutFileSystem;
  QMap<QString, QString> devices;  // object name -> device node, as resolved

  QString introspect(const QString&) const override { return {}; }

  // Returning true means a reply has been sent; on false Qt answers the caller with an error
  // itself.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QDBusConnection bus = connection;
    const QString member = message.member();
    if (message.path() == QString(kRoot) + "/Manager" && member == "ResolveDevice") {
      const QString device =
          qdbus_cast<QVariantMap>(message.arguments().value(0)).value("path").toString();
      // The last part of the node names the object: /dev/sdb1 becomes sdb1 under the block device
      // prefix.
      const QString name = device.section('/', -1);
      devices[name] = device;
      Log("resolve " + device);
      const QList<QDBusObjectPath> objects{QDBusObjectPath(kBlockPrefix + name)};
      bus.send(message.createReply(QVariant::fromValue(objects)));
      return true;
    }
    if (!message.path().startsWith(kBlockPrefix) ||
        message.interface() != "org.freedesktop.UDisks2.Filesystem")
      return false;
    const QString device = devices.value(message.path().mid(int(strlen(kBlockPrefix))));
    // Checked before the call is logged, so a device without a file system leaves no mount or
    // unmount line.
    if (withoutFileSystem.contains(device)) {
      bus.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod",
                                        "No such interface on object"));
      return true;
    }
    const QString options =
        qdbus_cast<QVariantMap>(message.arguments().value(0)).value("options").toString();
    // Logged ahead of the refusal, so refused attempts show in the log too. A line reads like
    // "mount /dev/sdb1 ro,nosuid".
    Log(member.toLower() + " " + device + (options.isEmpty() ? "" : " " + options));
    if (refusals.contains(device)) {
      bus.send(message.createErrorReply("org.freedesktop.UDisks2.Error.DeviceBusy",
                                        refusals.value(device)));
      return true;
    }
    if (member == "Unmount") {
      Rewrite(device, {});
      bus.send(message.createReply());
    } else if (member == "Mount") {
      const QString at = point.isEmpty() ? "/media/op/" + device.section('/', -1) : point;
      // Options are compared whole, so "ro,nosuid" mounts read-only while "errors=remount-ro" does
      // not.
      const QString mode = options.split(',').contains("ro") ? "ro" : "rw";
      // The table is written before the reply goes out, so a caller that has its answer already
      // finds the mount there. A line reads like "200 29 0:0 / /media/op/sdb1 ro - vfat /dev/sdb1
      // ro".
      Rewrite({}, "200 29 0:0 / " + at + " " + mode + " - vfat " + device + " " + mode);
      bus.send(message.createReply(at));
    } else {
      return false;
    }
    return true;
  }

 private:
  void Log(const QString& line) {
    // Opened and closed for each line, so a test can read an entry while the mock is still
    // running.
    QFile file(log);
    if (file.open(QIODevice::Append)) file.write((line + "\n").toUtf8());
  }
  // Drops the mounts of `unmounted`, adds `added`.
  void Rewrite(const QString& unmounted, const QString& added) {
    QFile file(mountinfo);
    QStringList lines;
    if (file.open(QIODevice::ReadOnly)) {
      // The device is the second word after " - ": "vfat /dev/sdb1 ro" gives /dev/sdb1. With an
      // empty `unmounted` every line is kept.
      for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
        if (unmounted.isEmpty() || line.section(" - ", 1).section(' ', 1, 1) != unmounted)
          lines << line;
      file.close();
    }
    if (!added.isEmpty()) lines << added;
    // An empty table is written as a lone newline, which the next read skips as an empty part.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      file.write((lines.join('\n') + "\n").toUtf8());
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The reply to ResolveDevice carries a list of object paths, which Qt can only marshal once the
  // type is registered.
  qDBusRegisterMetaType<QList<QDBusObjectPath>>();
  const QStringList args = app.arguments();
  if (args.size() < 4) {
    std::fprintf(
        stderr,
        "usage: udisks_mock ADDRESS MOUNTINFO LOG [refuse=DEV=REASON] [nofs=DEV] [point=DIR]\n");
    return 2;
  }
  DiskService service;
  service.mountinfo = args[2];
  service.log = args[3];
  for (const QString& arg : args.mid(4)) {
    if (arg.startsWith("refuse=")) {
      const QString rest = arg.mid(7);
      // Only the first "=" separates device from reason, so the reason may contain more of them.
      service.refusals[rest.section('=', 0, 0)] = rest.section('=', 1);
    } else if (arg.startsWith("nofs=")) {
      service.withoutFileSystem.insert(arg.mid(5));
    } else if (arg.startsWith("point=")) {
      service.point = arg.mid(6);
    }
  }
  QDBusConnection bus = QDBusConnection::connectToBus(args[1], "udisks-mock");
  // The object is registered before the service name, so a client that waits for the name finds
  // the object already answering.
  if (!bus.isConnected() || !bus.registerVirtualObject(kRoot, &service, QDBusConnection::SubPath) ||
      !bus.registerService("org.freedesktop.UDisks2")) {
    std::fprintf(stderr, "udisks_mock: cannot serve on %s\n", qPrintable(args[1]));
    return 1;
  }
  return app.exec();
}
