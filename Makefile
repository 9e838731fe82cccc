BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test fuzz clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run.sh

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	bash scripts/fuzz.sh replay

fuzz: deps
	bash scripts/fuzz.sh explore

clean:
	rm -rf $(BUILD) build-fuzz
