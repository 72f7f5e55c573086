// Containers and samples as objects the user interface can hold: a tree of
// wrappers for the device tree, one Container's settings as named properties
// a settings form binds to, and a sample. Each wrapper holds one reference to
// what it wraps for its whole life. Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"

namespace Bridge {

// One Container and the wrappers of the Containers shown below it, built
// once: a recorder server shows its cameras, a camera of a device API its
// named children (snapshots, movies, triggers), in ascending type order.
// Later changes to the Containers are not followed; make new wrappers.
class QVObjCContainer {
  public:
    explicit QVObjCContainer(QVLib::Container* container);
    QVObjCContainer(const QVObjCContainer&) = delete;
    QVObjCContainer& operator=(const QVObjCContainer&) = delete;

    QVLib::AutoContainer container() const { return container_; }
    int childrenCount() const { return static_cast<int>(children_.size()); }
    // The child at `index`, or null (logged as "invalid index") outside
    // 0 .. childrenCount() - 1.
    QVObjCContainer* childAt(int index) const;
    // The Container's name, inherited.
    QString name() const;
    // Whether `wrapper` is this wrapper or one below it, by identity.
    bool hasChild(const QVObjCContainer* wrapper) const;
    // The first wrapper, depth first from this one, whose own Container holds
    // `id` with exactly `value` (an absent parameter reads as ""), or null.
    QVObjCContainer* entryForParam(QVLib::ParamName id, const std::string& value);

    // The parameter's inherited value as text.
    static QString paramValue(const QVLib::Container* container, QVLib::ParamName id);

  private:
    QVLib::AutoContainer container_;
    std::vector<std::unique_ptr<QVObjCContainer>> children_;
};

// A camera's or server's connection and recording settings as properties
// named as the forms bind them. Reads fall back to the nearest ancestor that
// has the parameter; writes always land on the wrapped Container itself.
class QVOContainer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE setName)
    Q_PROPERTY(QString Address READ Address WRITE setAddress)
    Q_PROPERTY(QString UserName READ UserName WRITE setUserName)
    Q_PROPERTY(QString Password READ Password WRITE setPassword)
    Q_PROPERTY(QString Protocol READ Protocol WRITE setProtocol)
    Q_PROPERTY(QString StreamUri READ StreamUri WRITE setStreamUri)
    Q_PROPERTY(int Port READ Port WRITE setPort)
    Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording)
    Q_PROPERTY(bool isRecordingOnSchedule READ isRecordingOnSchedule WRITE setIsRecordingOnSchedule)
    Q_PROPERTY(bool isRecordingOnEvent READ isRecordingOnEvent WRITE setIsRecordingOnEvent)
    Q_PROPERTY(int duration READ duration WRITE setDuration)
    Q_PROPERTY(bool isServerFaceDetection READ isServerFaceDetection WRITE setIsServerFaceDetection)
    Q_PROPERTY(bool isServerMotionDetection READ isServerMotionDetection WRITE setIsServerMotionDetection)
    Q_PROPERTY(int serverMotionThreshold READ serverMotionThreshold WRITE setServerMotionThreshold)

  public:
    // Null for a null Container: no wrapper is made.
    static std::unique_ptr<QVOContainer> wrap(QVLib::Container* container);

    QVLib::AutoContainer container() const { return container_; }

    QString Name() const { return text(QVLib::ParamName::Name); }
    void setName(const QString& v) { setString(v, QVLib::ParamName::Name); }
    QString Address() const { return text(QVLib::ParamName::Address); }
    void setAddress(const QString& v) { setString(v, QVLib::ParamName::Address); }
    QString UserName() const { return text(QVLib::ParamName::UserName); }
    void setUserName(const QString& v) { setString(v, QVLib::ParamName::UserName); }
    QString Password() const { return text(QVLib::ParamName::Password); }
    void setPassword(const QString& v) { setString(v, QVLib::ParamName::Password); }
    QString Protocol() const { return text(QVLib::ParamName::Protocol); }
    void setProtocol(const QString& v) { setString(v, QVLib::ParamName::Protocol); }
    QString StreamUri() const { return text(QVLib::ParamName::StreamUri); }
    void setStreamUri(const QString& v) { setString(v, QVLib::ParamName::StreamUri); }
    int Port() const { return number(QVLib::ParamName::Port); }
    void setPort(int v) { setNumber(v, QVLib::ParamName::Port); }
    bool isRecording() const { return number(QVLib::ParamName::IsRecording) != 0; }
    void setIsRecording(bool v) { setFlag(v, QVLib::ParamName::IsRecording); }
    bool isRecordingOnSchedule() const { return number(QVLib::ParamName::IsRecordingOnSchedule) != 0; }
    void setIsRecordingOnSchedule(bool v) { setFlag(v, QVLib::ParamName::IsRecordingOnSchedule); }
    bool isRecordingOnEvent() const { return number(QVLib::ParamName::IsRecordingOnAnalyticsEvent) != 0; }
    void setIsRecordingOnEvent(bool v) { setFlag(v, QVLib::ParamName::IsRecordingOnAnalyticsEvent); }
    int duration() const { return number(QVLib::ParamName::Duration); }
    void setDuration(int v) { setNumber(v, QVLib::ParamName::Duration); }
    bool isServerFaceDetection() const { return number(QVLib::ParamName::ServerFaceDetection) != 0; }
    void setIsServerFaceDetection(bool v) { setFlag(v, QVLib::ParamName::ServerFaceDetection); }
    bool isServerMotionDetection() const { return number(QVLib::ParamName::ServerMotionDetection) != 0; }
    void setIsServerMotionDetection(bool v) { setFlag(v, QVLib::ParamName::ServerMotionDetection); }
    int serverMotionThreshold() const { return number(QVLib::ParamName::ServerMotionDetectionThreshold); }
    void setServerMotionThreshold(int v) { setNumber(v, QVLib::ParamName::ServerMotionDetectionThreshold); }

    // Stores the text's UTF-8 bytes; a null text stores the empty text.
    void setString(const QString& value, QVLib::ParamName id);
    // A form clearing a bound number field: "Port" becomes 0. Any other key
    // is refused (false) and left as it is.
    bool setNilValueForKey(const QString& key);

  private:
    explicit QVOContainer(QVLib::Container* container);
    QString text(QVLib::ParamName id) const;
    int number(QVLib::ParamName id) const;
    void setNumber(int value, QVLib::ParamName id);
    void setFlag(bool value, QVLib::ParamName id);

    QVLib::AutoContainer container_;
};

// One sample, held for the wrapper's life.
class QVObjCVideoSample {
  public:
    explicit QVObjCVideoSample(QVLib::AutoVideoSample sample) : sample_(std::move(sample)) {}
    QVLib::AutoVideoSample sample() const { return sample_; }

  private:
    QVLib::AutoVideoSample sample_;
};

}  // namespace Bridge
