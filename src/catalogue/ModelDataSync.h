#pragma once

#include "store/DatabaseService.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <optional>

// Brings the model name and pictures of every stored device of a domain up to date with the model
// catalogue. The home screen runs it once per start, after its first load of devices, and
// reloads its devices when it reports a change.
//
// Both catalogue files are read (fiscal devices first, pay terminals second, so a pay-terminal
// model wins over a fiscal one with the same id) and every device whose `model_id` is found gets
// the catalogue's name, main picture and picture list. Failures are only logged: a file that
// cannot be fetched is skipped, a file with a broken value is read up to it, and a store error
// ends the run.
class ModelDataSync
{
public:
    static constexpr std::chrono::milliseconds openTimeout{15'000};

    // What a device stores for one model: nothing for NULL.
    struct ModelData
    {
        std::optional<QString> name;
        std::optional<QString> image;
        std::optional<QString> images; // JSON array text

        bool operator==(const ModelData &) const = default;
    };

    // Runs the synchronisation for the devices of `store`'s domain. True when any device was
    // updated.
    static QCoro::Task<bool> run(DatabaseService store, std::chrono::milliseconds timeout = openTimeout);

    // Adds the models of one catalogue file to `index` by id, later ones replacing earlier ones.
    // Models without an id or a name are passed over. Reading stops at the first value that is not
    // what the file format allows; the models indexed before it stay, and the reason is returned.
    // Vendors are read in the order of their keys (Qt's JSON objects keep no other order).
    static std::optional<QString> indexFile(const QByteArray &body, QHash<QString, QJsonObject> &index);
    // What a device of the model stores: its name; its `image` when that is non-empty text; its
    // `images` (texts) as JSON array text, or the one picture when it has none, or nothing.
    static ModelData modelDataOf(const QJsonObject &model);
    // What a stored device holds now.
    static ModelData storedModelData(const DeviceRecord &device);
};
