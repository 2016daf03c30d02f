"""The batch recipes of packaging/ read as their engines read them, and their
commands run here as the engines would run them: the Kubernetes Indexed Job
with Python's YAML reader, the Slurm array script's #SBATCH options and the
container recipe.

    recipes_test.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

BUILD = SOURCE = ""


def data(name):
    return os.path.join(SOURCE, "tests", "data", name)


def memory_bytes(quantity):
    """A Kubernetes memory quantity (256Mi, 1Gi, 500M, 1048576) in bytes."""
    m = re.fullmatch(r"(\d+)(Ki|Mi|Gi|Ti|k|M|G|T)?", str(quantity))
    if not m:
        raise ValueError(f"not a memory quantity: {quantity!r}")
    scale = {None: 1, "k": 10**3, "M": 10**6, "G": 10**9, "T": 10**12,
             "Ki": 2**10, "Mi": 2**20, "Gi": 2**30, "Ti": 2**40}[m.group(2)]
    return int(m.group(1)) * scale


class Volume:
    """A shared folder with a list of three jobs, the third of which fails."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quarvel-recipes-")
        os.makedirs(os.path.join(self.dir, "jobs"))
        os.makedirs(os.path.join(self.dir, "out"))
        config = ("Transport*\nFile = out/{name}.ts\nRate = 2000000\n\nProgram1*\n\n"
                  "Video1$\nFile = " + data("video/mpeg2_25_ip.m2v") + "\n\n"
                  "Audio1$\nFile = " + data("audio/ac3_48k_192k.ac3") + "\nATSCbuf = yes\n")
        for name in ("a", "b"):
            with open(os.path.join(self.dir, "jobs", name + ".cfg"), "w") as f:
                f.write(config.format(name=name))
        with open(os.path.join(self.dir, "jobs.list"), "w") as f:
            f.write("# three assets\njobs/a.cfg\njobs/b.cfg\n"
                    "jobs/a.cfg -v missing.m2v -o out/c.ts\n")
        self.outcomes = {0: (0, "out/a.ts"), 1: (0, "out/b.ts"), 2: (1, None)}

    def remove(self):
        shutil.rmtree(self.dir)

    def environment(self, **variables):
        env = {k: v for k, v in os.environ.items()
               if k not in ("JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID",
                            "AWS_BATCH_JOB_ARRAY_INDEX")}
        # The image puts the programs on the PATH; here the build folder does.
        env["PATH"] = BUILD + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env.update(variables)
        return env

    def run(self, command, cwd=None, **variables):
        return subprocess.run(command, cwd=cwd or self.dir, env=self.environment(**variables),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=120)

    def check_outcome(self, test, index, result):
        status, output = self.outcomes[index]
        test.assertEqual(result.returncode, status, result.stdout + result.stderr)
        record = json.loads(result.stdout.splitlines()[-1])
        test.assertEqual(record["index"], index)
        test.assertEqual(record["exit"], status)
        if output:
            test.assertEqual(record["outputs"], [output])
            test.assertTrue(os.path.isfile(os.path.join(self.dir, output)))
        else:
            test.assertEqual(record["outputs"], [])
            test.assertFalse(os.path.exists(os.path.join(self.dir, "out", "c.ts")))
        leftovers = [n for n in os.listdir(os.path.join(self.dir, "out")) if n.endswith(".part")]
        test.assertEqual(leftovers, [])


class KubernetesIndexedJob(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(SOURCE, "packaging", "k8s", "quarvel-indexed-job.yaml")) as f:
            documents = [d for d in yaml.safe_load_all(f) if d]
        kinds = {d["kind"]: d for d in documents}
        self.assertEqual(set(kinds), {"Job", "PersistentVolumeClaim"})
        self.job = kinds["Job"]
        self.claim = kinds["PersistentVolumeClaim"]
        self.job_fields = self.job["spec"]
        self.pod = self.job_fields["template"]["spec"]
        self.assertEqual(len(self.pod["containers"]), 1)
        self.container = self.pod["containers"][0]

    def test_is_an_indexed_job_with_a_retry_per_index(self):
        self.assertEqual(self.job["apiVersion"], "batch/v1")
        self.assertEqual(self.job_fields["completionMode"], "Indexed")
        self.assertIsInstance(self.job_fields["completions"], int)
        self.assertGreaterEqual(self.job_fields["completions"], 1)
        self.assertIsInstance(self.job_fields["parallelism"], int)
        self.assertGreaterEqual(self.job_fields["parallelism"], 1)
        self.assertIsInstance(self.job_fields["backoffLimitPerIndex"], int)
        self.assertGreaterEqual(self.job_fields["backoffLimitPerIndex"], 1)
        # A pod failure policy needs pods that are never restarted in place.
        self.assertEqual(self.pod["restartPolicy"], "Never")

    def test_failure_policy_fails_the_index_on_exit_1_and_2_only(self):
        rules = self.job_fields["podFailurePolicy"]["rules"]
        by_exit = [r for r in rules if "onExitCodes" in r]
        self.assertEqual(len(by_exit), 1)
        rule = by_exit[0]
        self.assertEqual(rule["action"], "FailIndex")
        self.assertEqual(rule["onExitCodes"]["operator"], "In")
        self.assertEqual(sorted(rule["onExitCodes"]["values"]), [1, 2])
        self.assertEqual(rule["onExitCodes"].get("containerName", self.container["name"]),
                         self.container["name"])
        # A pod ended by a signal (exit 137, 143) matches no FailIndex rule and
        # is retried; a disruption is retried without being counted.
        disruption = [r for r in rules if "onPodConditions" in r]
        self.assertEqual([(r["action"], [c["type"] for c in r["onPodConditions"]])
                          for r in disruption], [("Ignore", ["DisruptionTarget"])])

    def test_requests_one_cpu_and_limits_memory_well_above_a_job(self):
        resources = self.container["resources"]
        self.assertIn(str(resources["requests"]["cpu"]), ("1", "1000m"))
        limit = memory_bytes(resources["limits"]["memory"])
        self.assertGreaterEqual(limit, 64 * 2**20)  # a job's RSS is 6.5 MB
        self.assertGreaterEqual(limit, memory_bytes(resources["requests"]["memory"]))

    def test_shares_one_volume_for_inputs_and_outputs(self):
        self.assertIn("ReadWriteMany", self.claim["spec"]["accessModes"])
        volumes = {v["name"]: v for v in self.pod["volumes"]}
        mounts = self.container["volumeMounts"]
        self.assertEqual(len(mounts), 1)
        volume = volumes[mounts[0]["name"]]
        self.assertEqual(volume["persistentVolumeClaim"]["claimName"],
                         self.claim["metadata"]["name"])
        # The list's names are relative to the working folder: the volume.
        self.assertEqual(self.container["workingDir"], mounts[0]["mountPath"])

    def test_the_containers_command_runs_each_index(self):
        command = self.container["command"] + self.container.get("args", [])
        self.assertEqual(command[0], "quarvel-batch")
        volume = Volume()
        try:
            for index in volume.outcomes:
                with self.subTest(index=index):
                    r = volume.run(command, JOB_COMPLETION_INDEX=str(index))
                    volume.check_outcome(self, index, r)
                    self.assertIn(r.returncode, [0] + self.policy_exit_codes())
            # completions larger than the list: exit 2, which fails the index.
            r = volume.run(command, JOB_COMPLETION_INDEX=str(len(volume.outcomes)))
            self.assertEqual(r.returncode, 2)
            self.assertIn(2, self.policy_exit_codes())
        finally:
            volume.remove()

    def policy_exit_codes(self):
        return [c for r in self.job_fields["podFailurePolicy"]["rules"]
                if r["action"] == "FailIndex" for c in r["onExitCodes"]["values"]]


class SlurmArray(unittest.TestCase):
    path = None

    def setUp(self):
        self.path = os.path.join(SOURCE, "packaging", "slurm", "quarvel-array.sbatch")
        with open(self.path) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "#!/bin/bash")
        # sbatch reads #SBATCH lines up to the first command of the script.
        self.options = {}
        for line in lines[1:]:
            if line.strip() and not line.startswith("#"):
                break
            if line.startswith("#SBATCH "):
                for word in shlex.split(line[len("#SBATCH "):]):
                    name, _, value = word.partition("=")
                    self.options[name] = value
        self.assertTrue(os.access(self.path, os.X_OK))

    def test_options_ask_for_an_array_of_one_core_tasks(self):
        self.assertRegex(self.options["--array"], r"^0-\d+(%\d+)?$")
        self.assertEqual(self.options["--cpus-per-task"], "1")
        self.assertRegex(self.options["--mem"], r"^\d+[MG]$")
        self.assertIn("--time", self.options)
        self.assertIn("--requeue", self.options)
        # One JSON file per task: the array job and the task in the name.
        self.assertIn("%A", self.options["--output"])
        self.assertIn("%a", self.options["--output"])
        self.assertNotEqual(self.options["--output"], self.options["--error"])

    def test_the_script_runs_each_task(self):
        subprocess.run(["bash", "-n", self.path], check=True)
        volume = Volume()
        try:
            elsewhere = tempfile.mkdtemp(prefix="quarvel-recipes-cwd-")
            for index in volume.outcomes:
                with self.subTest(index=index):
                    # Slurm starts the script in the submit folder or not; it
                    # goes there itself.
                    r = volume.run([self.path, "jobs.list"], cwd=elsewhere,
                                   SLURM_ARRAY_TASK_ID=str(index), SLURM_SUBMIT_DIR=volume.dir)
                    volume.check_outcome(self, index, r)
            os.rmdir(elsewhere)
        finally:
            volume.remove()


class ContainerRecipe(unittest.TestCase):
    def test_builds_the_console_programs_on_debian_12_without_qt(self):
        with open(os.path.join(SOURCE, "packaging", "Containerfile")) as f:
            text = f.read()
        # Continued lines joined, comments dropped.
        instructions = [l.strip() for l in text.replace("\\\n", " ").splitlines()
                        if l.strip() and not l.lstrip().startswith("#")]
        stages = [i for i in instructions if i.startswith("FROM ")]
        self.assertGreaterEqual(len(stages), 2)
        for stage in stages:
            self.assertRegex(stage, r"^FROM debian:(12|bookworm)-slim\b")
        build = " ".join(i for i in instructions if i.startswith("RUN cmake"))
        self.assertIn("-DQUARVEL_GUI=OFF", build)
        self.assertIn("-DQUARVEL_TESTS=OFF", build)
        final = instructions[instructions.index(stages[-1]):]
        installs = " ".join(i for i in final if "apt-get install" in i)
        self.assertNotRegex(installs.lower(), r"qt|libgl|x11")
        copied = [i for i in final if i.startswith("COPY --from=")]
        self.assertTrue(copied)
        self.assertTrue(any(i.startswith("USER ") for i in final))


if __name__ == "__main__":
    BUILD, SOURCE = (os.path.abspath(a) for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
