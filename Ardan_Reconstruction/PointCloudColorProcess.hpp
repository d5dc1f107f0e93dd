#pragma once

// Colouring: the final cloud's points coloured from the panoramas, chunk by
// chunk, computed by one node graph over the project folder.

#include "Ardan_Reconstruction.hpp"
#include "kelo_functional.hpp"
#include "kelo_serialization.hpp"

namespace Ardan {

class PointCloudColorProcess {
public:
	struct Private {
		class Implement;
	};
};

class PointCloudColorProcess::Private::Implement final : public Process {
public:
	struct VAR_mWorkingPath;
	struct CON_mSplitDataJson;
	struct CON_mEnableProcess;
	struct CON_mSettingXml;

	void initialize (const Kelo::String<char, Kelo::ARGC<-2>> &folder) override;

	void execute () override;

	Kelo::String<char, Kelo::ARGC<-2>> mWorkingPath;
	Kelo::String<char, Kelo::ARGC<-2>> mWorkingName;
	bool mEnableProcess = false;
	Kelo::SyntaxTree mSyntaxTree;

private:
	void request_actions ();
};

struct PointCloudColorProcess::Private::Implement::VAR_mWorkingPath {
	Kelo::String<char, Kelo::ARGC<-2>> mWorkingPath;

	explicit VAR_mWorkingPath (Kelo::SyntaxTree &tree);
};

struct PointCloudColorProcess::Private::Implement::CON_mSplitDataJson {
	Kelo::JsonParser mSplitDataJson;

	explicit CON_mSplitDataJson (Kelo::SyntaxTree &tree);
};

struct PointCloudColorProcess::Private::Implement::CON_mEnableProcess {
	bool mEnableProcess = false;

	explicit CON_mEnableProcess (Kelo::SyntaxTree &tree);
};

struct PointCloudColorProcess::Private::Implement::CON_mSettingXml {
	Kelo::XmlParser mSettingXml;

	explicit CON_mSettingXml (Kelo::SyntaxTree &tree);
};

} // namespace Ardan
