// The agent the tests talk to: a real Agent Client Protocol agent on the public SDK, speaking over
// its standard input and output. What it does in a turn is chosen by a word in the prompt text,
// "scenario:<name>":
//   answer      thought text, then two pieces of answer text (the default)
//   search      a search_web tool call that asks permission, completes with Markdown links, answer
//   permission  asks permission for a file edit and answers with the option it was given
//   hang        sends "pid=<its pid>" and then waits until it is cancelled or killed
//   crash       sends one piece of answer text and exits with status 3
//   echo        answers with a summary of the prompt blocks, the model and its environment
//   refuse      stop reason "refusal"
//   thoughts    only thought text
//   auth        fails the session with an authentication-required error
// "authenticate" with the method "oauth-personal" succeeds at once.
// With ONDREL_TEST_AGENT_RECORD naming a file, every session/cancel and session/close is appended
// to it as it arrives ("cancel <session>", "close <session>"), so tests can check their order.
import { appendFileSync } from "node:fs";
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

const { methods } = acp;
const sessions = new Map();
let nextSession = 1;

function record(what, sessionId) {
  const file = process.env.ONDREL_TEST_AGENT_RECORD;
  if (file) appendFileSync(file, `${what} ${sessionId}\n`);
}

function promptText(prompt) {
  return prompt.filter((block) => block.type === "text").map((block) => block.text).join("\n");
}

function scenarioOf(text) {
  const match = /scenario:([a-z]+)/.exec(text);
  return match ? match[1] : "answer";
}

async function update(client, sessionId, update) {
  await client.notify(methods.client.session.update, { sessionId, update });
}

function textChunk(kind, text) {
  return { sessionUpdate: kind, content: { type: "text", text } };
}

const permissionOptions = [
  { optionId: "allow-1", name: "Allow once", kind: "allow_once" },
  { optionId: "reject-1", name: "Reject once", kind: "reject_once" },
  { optionId: "reject-all", name: "Reject always", kind: "reject_always" },
];

async function runScenario(ctx, session) {
  const { client, params } = ctx;
  const sessionId = params.sessionId;
  const text = promptText(params.prompt);
  switch (scenarioOf(text)) {
    case "search": {
      const toolCall = {
        toolCallId: "search-1",
        title: "Run search_web?",
        kind: "search",
        status: "pending",
        rawInput: { query: "  ondrel release notes  " },
      };
      await update(client, sessionId, { sessionUpdate: "tool_call", ...toolCall });
      const answer = await client.request(methods.client.session.requestPermission, {
        sessionId,
        toolCall,
        options: permissionOptions,
      });
      const allowed = answer.outcome.outcome === "selected" && answer.outcome.optionId === "allow-1";
      await update(client, sessionId, {
        sessionUpdate: "tool_call_update",
        toolCallId: "search-1",
        status: allowed ? "completed" : "failed",
        rawOutput: allowed
          ? "Results:\n[Release notes](https://example.com/notes)\n[Same page](https://example.com/notes)\n[Mirror](ftp://example.com/m)"
          : undefined,
      });
      await update(client, sessionId, textChunk("agent_message_chunk", allowed ? "Found it." : "Search refused."));
      return "end_turn";
    }
    case "permission": {
      const answer = await client.request(methods.client.session.requestPermission, {
        sessionId,
        toolCall: { toolCallId: "edit-1", title: "Edit file", kind: "edit", status: "pending" },
        options: permissionOptions,
      });
      const outcome = answer.outcome.outcome === "selected" ? answer.outcome.optionId : "cancelled";
      await update(client, sessionId, textChunk("agent_message_chunk", `permission=${outcome}`));
      return "end_turn";
    }
    case "hang": {
      await update(client, sessionId, textChunk("agent_message_chunk", `pid=${process.pid}`));
      await new Promise((resolve) => {
        session.cancel = resolve;
      });
      return "cancelled";
    }
    case "crash":
      await update(client, sessionId, textChunk("agent_message_chunk", "partial"));
      process.exit(3);
      break;
    case "echo": {
      const kinds = params.prompt.map((block) => block.type).join(",");
      const summary = {
        blocks: kinds,
        model: session.model,
        cwd: process.cwd(),
        noProxy: process.env.NO_PROXY ?? null,
        dyld: Object.keys(process.env).filter((name) => name.startsWith("DYLD_")).length,
      };
      await update(client, sessionId, textChunk("agent_message_chunk", JSON.stringify(summary)));
      return "end_turn";
    }
    case "refuse":
      return "refusal";
    case "thoughts":
      await update(client, sessionId, textChunk("agent_thought_chunk", "Only thinking."));
      return "end_turn";
    default:
      await update(client, sessionId, textChunk("agent_thought_chunk", "Thinking it over."));
      await update(client, sessionId, textChunk("agent_message_chunk", "Hello"));
      await update(client, sessionId, textChunk("agent_message_chunk", " world"));
      return "end_turn";
  }
}

acp
  .agent({ name: "ondrel-test-agent" })
  .onRequest(methods.agent.initialize, () => ({
    protocolVersion: acp.PROTOCOL_VERSION,
    agentCapabilities: { loadSession: false, promptCapabilities: { image: true, embeddedContext: true } },
    agentInfo: { name: "ondrel-test-agent", version: "9.8.7" },
    authMethods: [],
  }))
  .onRequest(methods.agent.authenticate, ({ params }) => {
    if (params.methodId !== "oauth-personal") throw new acp.RequestError(-32602, "Unknown sign-in method");
    return {};
  })
  .onRequest(methods.agent.session.new, () => {
    const sessionId = `session-${nextSession++}`;
    sessions.set(sessionId, { model: "agent-default" });
    return {
      sessionId,
      configOptions: [
        {
          id: "model",
          name: "Model",
          type: "select",
          currentValue: "agent-default",
          options: [{ value: "agent-default", name: "Default" }],
        },
      ],
    };
  })
  .onRequest(methods.agent.session.setConfigOption, ({ params }) => {
    const session = sessions.get(params.sessionId);
    if (session) session.model = params.value;
    return { configOptions: [] };
  })
  .onRequest(methods.agent.session.close, ({ params }) => {
    record("close", params.sessionId);
    sessions.delete(params.sessionId);
    return {};
  })
  .onRequest(methods.agent.session.prompt, async (ctx) => {
    const session = sessions.get(ctx.params.sessionId) ?? {};
    if (scenarioOf(promptText(ctx.params.prompt)) === "auth") {
      throw new acp.RequestError(-32000, "Authentication required");
    }
    return { stopReason: await runScenario(ctx, session) };
  })
  .onNotification(methods.agent.session.cancel, ({ params }) => {
    record("cancel", params.sessionId);
    sessions.get(params.sessionId)?.cancel?.();
  })
  .connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
