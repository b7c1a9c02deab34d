// SPDX-License-Identifier: MIT
#include "app/chart/beat_chart_model.h"

namespace tickwright {

void BeatChartModel::setChart(std::optional<BeatChart> chart)
{
    beginResetModel();
    m_chart = std::move(chart);
    endResetModel();
}

int BeatChartModel::rowCount(const QModelIndex& parent) const
{
    // The chart's limits keep its beats far below what an int holds.
    return parent.isValid() || !m_chart ? 0 : static_cast<int>(m_chart->rowCount());
}

int BeatChartModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columnNames.size());
}

QVariant BeatChartModel::data(const QModelIndex& index, int role) const
{
    if (!m_chart || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        // The cells as the CSV and Copy give them, so that the table shows what is saved.
        return m_chart->rowTexts(index.row()).value(index.column());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant BeatChartModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (role) {
    case Qt::DisplayRole:
        return m_columnNames.at(section);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    default:
        return {};
    }
}

} // namespace tickwright
