#!/usr/bin/python3
"""Writes a BERT-shaped ONNX encoder with random weights, and a matching tokenizer.json.

The encoder takes input_ids, attention_mask and token_type_ids ([batch, sequence], int64) and answers
last_hidden_state ([batch, sequence, width]): embeddings, `layers` self-attention blocks with `heads` heads
and a feed-forward part, as the real model is built. With --width different from --hidden a final
projection gives the output that width (a model of the wrong width, for tests).

usage: make_bert_model.py VOCAB_JSON OUT_DIR [--hidden N] [--heads N] [--layers N] [--width N] [--seed N]
                          [--tokenizer-only]
"""
import argparse
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MAX_POSITIONS = 512


def build(vocab_size, hidden, heads, layers, width, seed):
    rng = np.random.default_rng(seed)
    inits, nodes = [], []

    def weight(name, shape, scale=None):
        scale = scale if scale is not None else 1.0 / np.sqrt(shape[0])
        inits.append(numpy_helper.from_array(rng.normal(0.0, scale, shape).astype(np.float32), name))
        return name

    def const(name, array):
        inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def node(op, inputs, outputs, **attrs):
        nodes.append(helper.make_node(op, inputs, outputs, **attrs))
        return outputs[0]

    def layer_norm(x, prefix):
        g = const(prefix + ".g", np.ones(hidden, np.float32))
        b = const(prefix + ".b", np.zeros(hidden, np.float32))
        return node("LayerNormalization", [x, g, b], [prefix + ".out"], axis=-1, epsilon=1e-12)

    def dense(x, prefix, n_in, n_out):
        w = weight(prefix + ".w", (n_in, n_out))
        b = const(prefix + ".b", np.zeros(n_out, np.float32))
        m = node("MatMul", [x, w], [prefix + ".mm"])
        return node("Add", [m, b], [prefix + ".out"])

    head = hidden // heads
    word = weight("emb.word", (vocab_size, hidden), 0.5)
    pos = weight("emb.pos", (MAX_POSITIONS, hidden), 0.05)
    typ = weight("emb.type", (2, hidden), 0.05)
    const("c.zero", np.array(0, np.int64))
    const("c.one", np.array(1, np.int64))
    node("Shape", ["input_ids"], ["shape"])
    node("Gather", ["shape", "c.one"], ["seq_len"], axis=0)
    node("Range", ["c.zero", "seq_len", "c.one"], ["positions"])
    e = node("Gather", [word, "input_ids"], ["e.word"])
    node("Gather", [pos, "positions"], ["e.pos"])
    node("Gather", [typ, "token_type_ids"], ["e.type"])
    node("Add", [e, "e.pos"], ["e.sum1"])
    node("Add", ["e.sum1", "e.type"], ["e.sum"])
    x = layer_norm("e.sum", "emb.ln")

    # Additive mask: 0 where attended, -10000 where padded; shape [batch, 1, 1, sequence].
    node("Cast", ["attention_mask"], ["mask.f"], to=TensorProto.FLOAT)
    const("c.onef", np.array(1.0, np.float32))
    const("c.big", np.array(-10000.0, np.float32))
    node("Sub", ["c.onef", "mask.f"], ["mask.inv"])
    node("Mul", ["mask.inv", "c.big"], ["mask.add2"])
    const("c.axes12", np.array([1, 2], np.int64))
    node("Unsqueeze", ["mask.add2", "c.axes12"], ["mask.add"])
    const("c.split_shape", np.array([0, 0, heads, head], np.int64))
    const("c.merge_shape", np.array([0, 0, hidden], np.int64))
    const("c.scale", np.array(1.0 / np.sqrt(head), np.float32))
    const("c.half", np.array(0.5, np.float32))
    const("c.sqrt2", np.array(np.sqrt(2.0), np.float32))

    for i in range(layers):
        p = f"l{i}"
        q = dense(x, p + ".q", hidden, hidden)
        k = dense(x, p + ".k", hidden, hidden)
        v = dense(x, p + ".v", hidden, hidden)
        node("Reshape", [q, "c.split_shape"], [p + ".q4"])
        node("Reshape", [k, "c.split_shape"], [p + ".k4"])
        node("Reshape", [v, "c.split_shape"], [p + ".v4"])
        node("Transpose", [p + ".q4"], [p + ".qt"], perm=[0, 2, 1, 3])
        node("Transpose", [p + ".k4"], [p + ".kt"], perm=[0, 2, 3, 1])
        node("Transpose", [p + ".v4"], [p + ".vt"], perm=[0, 2, 1, 3])
        node("MatMul", [p + ".qt", p + ".kt"], [p + ".scores0"])
        node("Mul", [p + ".scores0", "c.scale"], [p + ".scores1"])
        node("Add", [p + ".scores1", "mask.add"], [p + ".scores"])
        node("Softmax", [p + ".scores"], [p + ".probs"], axis=-1)
        node("MatMul", [p + ".probs", p + ".vt"], [p + ".ctx4"])
        node("Transpose", [p + ".ctx4"], [p + ".ctxt"], perm=[0, 2, 1, 3])
        node("Reshape", [p + ".ctxt", "c.merge_shape"], [p + ".ctx"])
        attn = dense(p + ".ctx", p + ".o", hidden, hidden)
        node("Add", [x, attn], [p + ".res1"])
        x1 = layer_norm(p + ".res1", p + ".ln1")
        f = dense(x1, p + ".ff1", hidden, 4 * hidden)
        node("Div", [f, "c.sqrt2"], [p + ".g0"])
        node("Erf", [p + ".g0"], [p + ".g1"])
        node("Add", [p + ".g1", "c.onef"], [p + ".g2"])
        node("Mul", [f, p + ".g2"], [p + ".g3"])
        node("Mul", [p + ".g3", "c.half"], [p + ".gelu"])
        f2 = dense(p + ".gelu", p + ".ff2", 4 * hidden, hidden)
        node("Add", [x1, f2], [p + ".res2"])
        x = layer_norm(p + ".res2", p + ".ln2")

    if width != hidden:
        x = node("MatMul", [x, weight("proj.w", (hidden, width))], ["proj.out"])
    node("Identity", [x], ["last_hidden_state"])

    ints = lambda name: helper.make_tensor_value_info(name, TensorProto.INT64, ["batch", "sequence"])
    graph = helper.make_graph(
        nodes, "bert", [ints("input_ids"), ints("attention_mask"), ints("token_type_ids")],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", width])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def tokenizer_json(vocab):
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {"id": vocab.index(t), "content": t, "single_word": False, "lstrip": False, "rstrip": False,
             "normalized": False, "special": True}
            for t in ("[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]")
        ],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {t: {"id": t, "ids": [vocab.index(t)], "tokens": [t]} for t in ("[CLS]", "[SEP]")},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": {t: i for i, t in enumerate(vocab)}},
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vocab_json")
    parser.add_argument("out_dir")
    parser.add_argument("--hidden", type=int, default=32)
    parser.add_argument("--heads", type=int, default=2)
    parser.add_argument("--layers", type=int, default=1)
    parser.add_argument("--width", type=int, default=None)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--tokenizer-only", action="store_true", help="write tokenizer.json alone")
    args = parser.parse_args()
    with open(args.vocab_json, encoding="utf-8") as f:
        vocab = json.load(f)
    os.makedirs(args.out_dir, exist_ok=True)
    if not args.tokenizer_only:
        os.makedirs(os.path.join(args.out_dir, "onnx"), exist_ok=True)
        model = build(len(vocab), args.hidden, args.heads, args.layers, args.width or args.hidden, args.seed)
        onnx.save(model, os.path.join(args.out_dir, "onnx", "model.onnx"))
    with open(os.path.join(args.out_dir, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(vocab), f, ensure_ascii=False)


if __name__ == "__main__":
    main()
