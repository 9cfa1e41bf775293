/*
 * Turns the region record into JSON text from the inside out: the values of a shape, the shapes of
 * a region, then the list of regions. No regions at all still gives an empty array.
 */
#include "common/report/region_record_json.h"

#include "common/report/json_text.h"

#include <QJsonArray>

namespace calicenter {

QByteArray regionRecordJson(const RoiInput& input) {
    std::vector<QByteArray> regions;
    for (const QList<ShapeEntry>& region : input.regions) {
        std::vector<QByteArray> shapes;
        for (const ShapeEntry& shape : region) {
            // Values 347.6f, 200 and 50 become [347.6,200,50]; passing them through QJsonValue
            // would widen the first to 347.6000061035156.
            std::vector<QByteArray> values;
            for (const float value : shape.values) {
                values.push_back(jsonFloat(value));
            }
            shapes.push_back(jsonObject(
                {{QStringLiteral("kind"), jsonValue(shape.kind)}, {QStringLiteral("values"), jsonArray(values)}}));
        }
        regions.push_back(jsonArray(shapes));
    }
    JsonMembers members{{QStringLiteral("regions"), jsonArray(regions)}};
    if (input.roiSize) {
        members.push_back(
            {QStringLiteral("roiSize"), jsonValue(QJsonArray{input.roiSize->width, input.roiSize->height})});
    }
    return jsonObject(members);
}

}  // namespace calicenter
