/*
 * Lists, mounts and ejects removable media by blocking calls to UDisks2 on the system bus, and
 * exports a C function that hands out this MediaSource. Read fetches the whole object tree in one
 * call; List joins each file system in it to its drive. The object paths stored in a Medium by
 * List are what Mount and Eject address later, so those need a Medium that came from here. Nothing
 * is cached between calls: the connection is the one piece of state kept.
 */
#include "drives/udisks/UDisksMedia.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QVariantMap>

#include <algorithm>

namespace {
using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;
}  // namespace
// The macro has to stand outside the namespaces, and it needs the aliases: the commas in the map
// types would otherwise split its argument.
Q_DECLARE_METATYPE(Interfaces)
Q_DECLARE_METATYPE(ManagedObjects)

namespace conveyor::drives {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
// List and the first probe block the calling thread for up to this long.
constexpr int kListTimeoutMs = 3000;
// Mounting may wait for the user's answer to polkit; unmounting for the
// card's last writes.
constexpr int kActionTimeoutMs = 120000;

std::string Text(const QByteArray& bytes) {
  // Byte strings from UDisks2 end in a NUL.
  const qsizetype end = bytes.indexOf('\0');
  // With its NUL kept, "/dev/sdb1" would be ten characters long and equal no ordinary path of
  // nine.
  return (end < 0 ? bytes : bytes.left(end)).toStdString();
}

std::vector<std::string> MountPoints(const QVariant& value) {
  std::vector<std::string> points;
  QList<QByteArray> list;
  // An array of byte strings inside a variant can arrive still packed as a QDBusArgument, which
  // has to be unpacked with >>; a value already converted is taken directly.
  if (value.canConvert<QDBusArgument>())
    value.value<QDBusArgument>() >> list;
  else
    list = value.value<QList<QByteArray>>();
  for (const QByteArray& point : list) points.push_back(Text(point));
  return points;
}

std::string Bus(const QString& connection, const std::string& device) {
  // The device name decides too, so a card at /dev/mmcblk0p1 is "SD" whatever connection its drive
  // reports.
  if (connection == QLatin1String("sdio") || device.starts_with("/dev/mmcblk")) return "SD";
  if (connection == QLatin1String("usb")) return "USB";
  if (connection == QLatin1String("ieee1394")) return "FireWire";
  return {};
}

// The methods called with this still expect an options map as their argument, so an empty one is
// sent rather than none.
QVariantMap NoOptions() { return {}; }

class UDisksMedia : public MediaSource {
 public:
  explicit UDisksMedia(QDBusConnection bus) : bus_(std::move(bus)) {}

  // False with `error` when UDisks2 did not answer.
  bool Read(ManagedObjects& objects, QString* error = nullptr) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/UDisks2"),
        QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kListTimeoutMs);
    // A timeout or a refusal comes back as an error message, not as an exception, so the type is
    // checked before the arguments are touched.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      if (error != nullptr) *error = reply.errorMessage();
      return false;
    }
    reply.arguments().first().value<QDBusArgument>() >> objects;
    return true;
  }

  std::vector<Medium> List() override {
    ManagedObjects objects;
    if (!Read(objects)) return {};
    std::vector<Medium> media;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
      const Interfaces& interfaces = it.value();
      // A block device without a file system, such as a disk that holds just a partition table,
      // has nothing to mount and is left out.
      if (!interfaces.contains(kBlock) || !interfaces.contains(kFilesystem)) continue;
      const QVariantMap& block = interfaces[kBlock];
      if (block.value(QStringLiteral("HintIgnore")).toBool()) continue;
      const QString drivePath = block.value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
      // Removability and bus are properties of the drive, a separate object that the block names
      // by path. A block whose path leads to no drive object is skipped.
      const auto drive = objects.constFind(QDBusObjectPath(drivePath));
      if (drive == objects.cend() || !drive->contains(kDrive)) continue;
      const QVariantMap& driveProperties = (*drive)[kDrive];
      // Either flag is enough: a stick is removable as a drive, while a card may be removable from
      // a reader that stays.
      if (!driveProperties.value(QStringLiteral("Removable")).toBool() &&
          !driveProperties.value(QStringLiteral("MediaRemovable")).toBool())
        continue;
      Medium medium;
      medium.device = Text(block.value(QStringLiteral("PreferredDevice")).toByteArray());
      if (medium.device.empty())
        medium.device = Text(block.value(QStringLiteral("Device")).toByteArray());
      medium.label = block.value(QStringLiteral("IdLabel")).toString().toStdString();
      medium.size = block.value(QStringLiteral("Size")).toULongLong();
      medium.bus = Bus(driveProperties.value(QStringLiteral("ConnectionBus")).toString(),
                       medium.device);
      const std::vector<std::string> points =
          MountPoints(interfaces[kFilesystem].value(QStringLiteral("MountPoints")));
      // The first mount point stands for the medium. With none it stays empty, which is how a
      // Medium says it is not mounted.
      if (!points.empty()) medium.mountPoint = points.front();
      medium.object = it.key().path().toStdString();
      medium.drive = drivePath.toStdString();
      media.push_back(std::move(medium));
    }
    // Unmounted media share the empty mount point, so the device name gives the order here.
    std::sort(media.begin(), media.end(),
              [](const Medium& a, const Medium& b) { return a.device < b.device; });
    return media;
  }

  std::string Mount(const Medium& medium, std::string& why) override {
    QVariantMap options;
    // Lets the system ask the user for permission, which is why the call gets the long timeout.
    options.insert(QStringLiteral("auth.no_user_interaction"), false);
    const QDBusMessage reply = Call(medium.object, kFilesystem, QStringLiteral("Mount"), options);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      why = Gone(reply) ? "the card was taken out" : reply.errorMessage().toStdString();
      return {};
    }
    // UDisks2 chooses the mount point and returns it as the first argument of the reply.
    return reply.arguments().first().toString().toStdString();
  }

  // Unmounts first, then powers off or ejects the drive. Once the unmount has succeeded, a refusal
  // by the drive is no longer a failed eject but kUnmounted, since the file system is already
  // released.
  EjectOutcome Eject(const Medium& medium) override {
    const QDBusMessage unmounted = Call(medium.object, kFilesystem, QStringLiteral("Unmount"), NoOptions());
    if (unmounted.type() != QDBusMessage::ReplyMessage &&
        !unmounted.errorName().endsWith(QLatin1String(".NotMounted"))) {
      if (Gone(unmounted)) return {EjectOutcome::kGone, {}};
      const bool busy = unmounted.errorName().endsWith(QLatin1String(".DeviceBusy"));
      return {busy ? EjectOutcome::kBusy : EjectOutcome::kFailed,
              unmounted.errorMessage().toStdString()};
    }
    // Read again after the unmount, because the drive's properties are needed and a Medium carries
    // just its path.
    ManagedObjects objects;
    Read(objects);
    const auto drive = objects.constFind(QDBusObjectPath(QString::fromStdString(medium.drive)));
    if (drive == objects.cend() || !drive->contains(kDrive))
      return {EjectOutcome::kDone, {}};  // unmounted, and its drive went with it
    const QVariantMap& properties = (*drive)[kDrive];
    QString method;
    // Powering off is preferred when the drive offers both. A drive that offers neither, as a
    // built-in reader may, ends as kUnmounted without a message.
    if (properties.value(QStringLiteral("CanPowerOff")).toBool())
      method = QStringLiteral("PowerOff");
    else if (properties.value(QStringLiteral("Ejectable")).toBool())
      method = QStringLiteral("Eject");
    if (method.isEmpty()) return {EjectOutcome::kUnmounted, {}};
    const QDBusMessage off = Call(medium.drive, kDrive, method, NoOptions());
    // A drive that vanishes during the call counts as done: its file system was unmounted before.
    if (off.type() == QDBusMessage::ReplyMessage || Gone(off)) return {EjectOutcome::kDone, {}};
    return {EjectOutcome::kUnmounted, off.errorMessage().toStdString()};
  }

  bool canMount() const override { return true; }

 private:
  QDBusMessage Call(const std::string& object, const QString& interface, const QString& method,
                    const QVariantMap& options) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QString::fromStdString(object),
                                                       interface, method);
    call << options;
    // Without this flag a service may refuse at once instead of letting polkit ask the user.
    call.setInteractiveAuthorizationAllowed(true);
    return bus_.call(call, QDBus::Block, kActionTimeoutMs);
  }

  // An object that has left the bus is reported under several names, depending on how much of it
  // was still known. A successful reply has an empty error name and gives false.
  static bool Gone(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
           name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
           name.endsWith(QLatin1String(".NotFound"));
  }

  QDBusConnection bus_;
};

}  // namespace

// Null when there is no system bus or UDisks2 does not answer the probe, so a caller can turn to
// another source. The types are registered with Qt DBus before the first call.
std::unique_ptr<MediaSource> OpenUDisksMedia() {
  qDBusRegisterMetaType<Interfaces>();
  qDBusRegisterMetaType<ManagedObjects>();
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return nullptr;
  auto media = std::make_unique<UDisksMedia>(bus);
  ManagedObjects objects;
  if (!media->Read(objects)) return nullptr;
  return media;
}

}  // namespace conveyor::drives

// The C name is not mangled and stays visible, so the function can be looked up by name in a
// library loaded at run time.
extern "C" __attribute__((visibility("default"))) conveyor::drives::MediaSource*
conveyor_udisks_media() {
  // Qt DBus wants an application object; a program without Qt has none.
  if (QCoreApplication::instance() == nullptr) {
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does;
    // locals would dangle after the return. The object is made once and is not deleted here.
    static int argc = 1;
    static char name[] = "conveyor";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
  }
  // Ownership passes to the caller, who deletes the object through MediaSource's virtual
  // destructor; null is passed on when there is no UDisks2.
  return conveyor::drives::OpenUDisksMedia().release();
}
