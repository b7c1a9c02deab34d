// SPDX-License-Identifier: MIT
#pragma once

// The rows of a beat chart for a table view. Each cell is worked out from the chart when the view asks for it, so a
// chart of 100000 beats costs no more to show than one of four.

#include "tempo/beat_chart.h"

#include <QAbstractTableModel>
#include <optional>

namespace tickwright {

class BeatChartModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Shows the rows of `chart`, or none.
    void setChart(std::optional<BeatChart> chart);
    const std::optional<BeatChart>& chart() const { return m_chart; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::optional<BeatChart> m_chart;
    QStringList m_columnNames = BeatChart::columnNames();
};

} // namespace tickwright
